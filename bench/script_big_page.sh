#!/bin/bash
# The big-page bench of two builds side by side (e.g. main and a branch), in interleaved rounds:
# each round runs VBScript and JScript of each build, each in its own process, the builds' order
# alternating. Prints every run with the machine's load, then the medians per build and language
# (seconds compile+run, compiled form and peak memory per source byte).
#   bench/script_big_page.sh BIN_A BIN_B [ROUNDS]
# BIN_A/BIN_B: script_big_page_bench binaries (QM_BIG_PAGE_BYTES passes through).
set -eu
a=$1
b=$2
rounds=${3:-5}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run() {  # label binary language
  local line
  line=$("$2" --benchmark_filter="$3" --benchmark_format=csv 2>/dev/null | tail -1)
  echo "$1 $3 load=$(cut -d' ' -f1 /proc/loadavg) $line" | tee -a "$out"
}
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order="A B"; else order="B A"; fi
  for which in $order; do
    bin=$a
    [ "$which" = B ] && bin=$b
    run "$which" "$bin" VBScript
    run "$which" "$bin" JScript
  done
done
# csv: name,iterations,real_time,cpu_time,time_unit,...,error_message, then the counters by name:
#      compile_s,compiled_x,lines,peak_x,run_s,source_MB,statements
echo "== medians (A=$a, B=$b)"
median() {  # label language field
  grep "^$1 $2 " "$out" | awk -F, -v f="$3" '{ print (f <= 0 ? $(NF + f) : $f) }' | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
for which in A B; do
  for lang in VBScript JScript; do
    echo "$which $lang time_s=$(median $which $lang 3) compiled_x=$(median $which $lang -5)" \
      "peak_x=$(median $which $lang -3) statements=$(median $which $lang 0)"
  done
done
