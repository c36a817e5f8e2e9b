#!/bin/sh
# Load test of the page engine in both languages: one qmweb serves bench/pages, where work_vb.asp
# (VBScript) and work_js.asp (JScript) do the same work (a loop building text through a function, the
# request read, the answer written in pieces) and answer the same bytes. wrk drives each page in
# turn, ROUNDS times, in the same run; prints the requests/second of each run and the VBScript rate
# as a share of the JScript rate. Fails when any request fails or the two pages answer differently.
#   bench/pages_load.sh [BINARY_DIR] [SECONDS] [ROUNDS] [ITEMS]
set -eu

binary_dir=${1:-${QM_BINARY_DIR:-$(dirname "$0")/../build/release}}
seconds=${2:-5}
rounds=${3:-3}
items=${4:-100}
pages=$(cd "$(dirname "$0")/pages" && pwd)
bin=$binary_dir/bin
qmweb=$bin/qmweb
for f in "$qmweb" "$bin/libqm_page_engine.so"; do
  [ -e "$f" ] || { echo "pages_load: $f is missing (build qmweb and qm_page_engine)" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "pages_load: wrk is not installed" >&2; exit 2; }
command -v curl >/dev/null || { echo "pages_load: curl is not installed" >&2; exit 2; }

# shellcheck disable=SC2034 # read by the sourced helper
name=pages_load
# shellcheck source=bench/qmweb_wrk.sh
. "$(dirname "$0")/qmweb_wrk.sh"

qmweb_start --root "$pages"
base="http://127.0.0.1:$port"

# The same work: both pages answer 200 with the same text.
for lang in vb js; do
  code=$(curl -s -A pages_load -o "$work/$lang.html" -w '%{http_code}' "$base/work_$lang.asp?n=$items")
  [ "$code" = 200 ] || { echo "pages_load: work_$lang.asp answered $code" >&2; cat "$work/$lang.html" >&2; exit 1; }
done
cmp -s "$work/vb.html" "$work/js.html" || {
  echo "pages_load: the two pages answer differently" >&2
  diff "$work/vb.html" "$work/js.html" >&2 || true
  exit 1
}

status=0
vb_sum=0
js_sum=0
for round in $(seq 1 "$rounds"); do
  for lang in vb js; do
    wrk -t 4 -c 64 -d "${seconds}s" --latency "$base/work_$lang.asp?n=$items" > "$work/wrk.out" 2>&1 || true
    failed=0
    wrk_read "$work/wrk.out" || failed=1
    echo "pages_load round $round /work_$lang.asp: ${rps:-?} requests/s, p99 ${p99:-?}," \
         "socket errors: ${errors:-none}, non-2xx: ${non2xx:-0}"
    if [ "$failed" = 1 ]; then
      status=1
      rps=0
    fi
    if [ "$lang" = vb ]; then vb_sum=$(awk "BEGIN { print $vb_sum + $rps }"); else js_sum=$(awk "BEGIN { print $js_sum + $rps }"); fi
  done
done
if [ "$status" = 0 ]; then
  ratio=$(awk "BEGIN { printf \"%.3f\", $vb_sum / $js_sum }")
  echo "pages_load: VBScript rate / JScript rate = $ratio ($items items a page, $rounds rounds of ${seconds}s)"
fi

qmweb_stop || status=1
exit $status
