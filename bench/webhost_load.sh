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

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/site"
printf 'static answer of the load test\n' > "$work/site/small.txt"
"$qmweb" --root "$work/site" --port 0 --bind 127.0.0.1 --threads "${QM_WEB_THREADS:-4}" \
  --ext "quelmarVRWS.dll=$extension" > "$work/qmweb.out" 2>&1 &
server_pid=$!

port=
for _ in $(seq 1 100); do
  port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/qmweb.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "webhost_load: qmweb did not start" >&2; cat "$work/qmweb.out" >&2; exit 1; }

status=0
for target in "quelmarVRWS.dll?n=1" "quelmarVRWS.dll?hit" "small.txt"; do
  wrk -t 4 -c 256 -d "${seconds}s" --latency "http://127.0.0.1:$port/$target" > "$work/wrk.out" 2>&1 || true
  rps=$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/wrk.out")
  total=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' "$work/wrk.out")
  errors=$(sed -n 's/^ *Socket errors: \(.*\)/\1/p' "$work/wrk.out")
  non2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' "$work/wrk.out")
  p99=$(sed -n 's/^ *99% *\(.*\)/\1/p' "$work/wrk.out")
  echo "webhost_load /$target: ${rps:-?} requests/s, ${total:-?} requests, p99 ${p99:-?}," \
       "socket errors: ${errors:-none}, non-2xx: ${non2xx:-0}"
  if [ -z "$rps" ] || [ -n "$errors" ] || [ -n "$non2xx" ]; then
    cat "$work/wrk.out" >&2
    status=1
  fi
done

kill "$server_pid"
wait "$server_pid" || { echo "webhost_load: qmweb did not stop cleanly" >&2; status=1; }
server_pid=
exit $status
