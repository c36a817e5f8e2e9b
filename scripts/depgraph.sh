#!/usr/bin/env bash
# Draws the dependency graph into docs/dependencies.svg from the layering table (tests/layering/layers.txt),
# which the layering test checks against every #include and link: one box per node of the table (a folder
# and what it may reach), the nodes compiled into one library framed together, an arrow per edge the table
# allows directly. Tests, test helpers, fuzz targets and benchmarks are left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/dependencies.svg}"
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-depgraph-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$root/tests/layering/layers.txt" > "$work/layers.dot" <<'PY'
import collections, sys

left_out = ("tests", "bench", "platform-testing", "component-fuzz")
nodes, library = [], {}
edges = []
for line in open(sys.argv[1], encoding="utf-8"):
    fields = line.split()
    if not fields or fields[0].startswith("#") or fields[0] in ("interfaces", "private"):
        continue
    node, folders, lib, reach = fields[:4]
    if node in left_out or node.endswith("-tests"):
        continue
    nodes.append((node, folders))
    library[node] = lib
    edges += [(node, to) for to in reach.split(",") if to != "-"]
kept = {n for n, _ in nodes}
by_library = collections.defaultdict(list)
for node, folders in nodes:
    by_library[library[node]].append((node, folders))
print('digraph layers {\n  rankdir=BT; node [shape=box, fontname="sans-serif", fontsize=10];')
for index, (lib, members) in enumerate(sorted(by_library.items())):
    framed = lib != "-" and len(members) > 1
    if framed:
        print(f'  subgraph cluster_{index} {{ label="{lib}"; fontname="sans-serif"; fontsize=10; style=rounded;')
    for node, folders in members:
        caption = folders.replace(",", "\\n") + ("" if framed or lib == "-" else f"\\n({lib})")
        print(f'    "{node}" [label="{caption}"];')
    if framed:
        print("  }")
for a, b in edges:
    if b in kept:
        print(f'  "{a}" -> "{b}";')
print("}")
PY
dot -Tsvg "$work/layers.dot" -o "$out"
echo "depgraph: $out"
