#!/bin/sh
# A 10 MB VBScript page served by qmweb ROUNDS times in a row: the time of each request and
# qmweb's resident memory after it (the host keeps its page threads between requests).
#   bench/script_big_page_qmweb.sh [BINARY_DIR] [ROUNDS] [BYTES]
set -eu

binary_dir=${1:-${QM_BINARY_DIR:-$(dirname "$0")/../build/release}}
rounds=${2:-5}
bytes=${3:-10000000}
bin=$binary_dir/bin
qmweb=$bin/qmweb
for f in "$qmweb" "$bin/libqm_page_engine.so"; do
  [ -e "$f" ] || { echo "script_big_page_qmweb: $f is missing (build qmweb and qm_page_engine)" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "script_big_page_qmweb: curl is not installed" >&2; exit 2; }

# shellcheck disable=SC2034 # read by the sourced helper
name=script_big_page_qmweb
# shellcheck source=bench/qmweb_wrk.sh
. "$(dirname "$0")/qmweb_wrk.sh"

# The page: blocks of assignments, an If, a Function call, a For loop and a built-in, in Subs of
# 1000 blocks each (as the in-process bench's page).
mkdir -p "$work/site"
awk -v bytes="$bytes" 'BEGIN {
  print "<%"
  print "Function Add3(a, b)\nAdd3 = a + b + 3\nEnd Function\nt = 0\ns = \"\"\nn = 0"
  size = 0
  for (k = 0; size < bytes; k++) {
    if (k % 1000 == 0) { line = "Sub Part" int(k / 1000) "()"; print line; size += length(line) + 1 }
    v = "v" (k % 100); u = "v" ((k + 7) % 100); w = "w" (k % 100); m = k % 97
    block = v " = " u " + " m "\nIf " v " > 100 Then\n" v " = " v " - 90\nEnd If\n" \
            w " = Add3(" v ", " m ")\nFor i = 1 To 2\nt = t + i\nNext\ns = Left(s & \"x\", 9)\n" \
            "n = n + 1\nx = " v "\ny = x * 2\nz = y"
    print block
    size += length(block) + 1
    if (k % 1000 == 999) { line = "End Sub\nPart" int(k / 1000); print line; size += length(line) + 1 }
  }
  if (k % 1000 != 0) print "End Sub\nPart" int(k / 1000)
  print "Response.Write t + n + z + Len(s)"
  print "%>"
}' > "$work/site/big.asp"

QM_PAGE_SCRIPT_TIMEOUT=${QM_PAGE_SCRIPT_TIMEOUT:-600} qmweb_start --root "$work/site"
echo "page: $(wc -c < "$work/site/big.asp") bytes; qmweb at start: $(sed -n 's/^VmRSS: *//p' "/proc/$server_pid/status")"
for r in $(seq 1 "$rounds"); do
  start=$(date +%s.%N)
  answer=$(curl -s -o - -w ' %{http_code}' "http://127.0.0.1:$port/big.asp")
  end=$(date +%s.%N)
  echo "request $r: $(echo "$end - $start" | bc) s, answer '$answer', load $(cut -d' ' -f1 /proc/loadavg)," \
    "qmweb VmRSS $(sed -n 's/^VmRSS: *//p' "/proc/$server_pid/status")," \
    "VmHWM $(sed -n 's/^VmHWM: *//p' "/proc/$server_pid/status")"
done
qmweb_stop
