#!/bin/sh
# Load test of the web host: wrk holds 256 keep-alive connections on loopback against the test
# extension's small answers (synchronous and asynchronous) and a static file, and fails when any
# request fails. Prints the requests/second of each run.
#   bench/webhost_load.sh [BINARY_DIR] [SECONDS]
set -eu

binary_dir=${1:-${QM_BINARY_DIR:-$(dirname "$0")/../build/release}}
seconds=${2:-10}
bin=$binary_dir/bin
qmweb=$bin/qmweb
extension=$bin/libqm_web_test_extension.so
for f in "$qmweb" "$extension"; do
  [ -e "$f" ] || { echo "webhost_load: $f is missing (build qmweb and qm_web_test_extension)" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "webhost_load: wrk is not installed" >&2; exit 2; }

# shellcheck disable=SC2034 # read by the sourced helper
name=webhost_load
# shellcheck source=bench/qmweb_wrk.sh
. "$(dirname "$0")/qmweb_wrk.sh"

mkdir "$work/site"
printf 'static answer of the load test\n' > "$work/site/small.txt"
qmweb_start --root "$work/site" --ext "quelmarVRWS.dll=$extension"

status=0
for target in "quelmarVRWS.dll?n=1" "quelmarVRWS.dll?hit" "small.txt"; do
  wrk -t 4 -c 256 -d "${seconds}s" --latency "http://127.0.0.1:$port/$target" > "$work/wrk.out" 2>&1 || true
  failed=0
  wrk_read "$work/wrk.out" || failed=1
  echo "webhost_load /$target: ${rps:-?} requests/s, ${total:-?} requests, p99 ${p99:-?}," \
       "socket errors: ${errors:-none}, non-2xx: ${non2xx:-0}"
  [ "$failed" = 0 ] || status=1
done

qmweb_stop || status=1
exit $status
