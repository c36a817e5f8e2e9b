#!/usr/bin/env bash
# Draws the libraries' link graph as CMake sees it (cmake --graphviz) into docs/dependencies.svg:
# the product and platform libraries and programs, without tests, fuzz targets, benchmarks and
# system libraries. tests/layering checks the same graph against its table of allowed edges.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/dependencies.svg}"
work="$root/build/depgraph"
mkdir -p "$work"
cat > "$work/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_GRAPH_NAME "libraries")
set(GRAPHVIZ_EXTERNAL_LIBS OFF)
set(GRAPHVIZ_GENERATE_PER_TARGET OFF)
set(GRAPHVIZ_GENERATE_DEPENDERS OFF)
set(GRAPHVIZ_IGNORE_TARGETS ".*_tests?$" ".*_test_.*" ".*testsupport$" ".*_fuzz$" ".*_bench$" "^qm_country_stub$"
    "^qm_com_toy_server$" "^qm_duktape$" "^bddtext$" "^qm_component_bddtext$" "^gsf_v4_writer$" "GTest::.*"
    "benchmark::.*")
OPTIONS
cmake -S "$root" -B "$work" -G Ninja -DQM_BENCH=OFF --graphviz="$work/deps.dot" >/dev/null
dot -Tsvg -Grankdir=BT "$work/deps.dot" -o "$out"
echo "depgraph: $out"
