# shellcheck shell=sh disable=SC2034,SC2154
# Sourced by the wrk load scripts: one qmweb on a free loopback port, stopped on exit, and wrk's
# figures read from its report. The caller sets `name` (the script's name for messages) and `qmweb`,
# and may set `qmweb_launcher` (words put before the program, as "taskset -c 0").

# shellcheck source=bench/lib/qmweb.sh
. "$(dirname "$0")/lib/qmweb.sh"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || :
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# qmweb_start ARGS...: starts qmweb with ARGS on 127.0.0.1, port chosen by the system; sets $port.
qmweb_start() {
  # shellcheck disable=SC2086 # the launcher is words
  ${qmweb_launcher:-} "$qmweb" "$@" --port 0 --bind 127.0.0.1 --threads "${QM_WEB_THREADS:-4}" > "$work/qmweb.out" 2>&1 &
  server_pid=$!
  qmweb_wait_port "$name"
}

# qmweb_stop: stops qmweb; answers 1 when it did not stop cleanly.
qmweb_stop() {
  kill "$server_pid"
  pid=$server_pid
  server_pid=
  wait "$pid" || { echo "$name: qmweb did not stop cleanly" >&2; return 1; }
}

# wrk_read FILE: sets rps, total, errors, non2xx and p99 from wrk's report in FILE, and answers 1 (with
# the report on stderr) when the run failed: no rate, socket errors or answers other than 2xx/3xx.
wrk_read() {
  rps=$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$1")
  total=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' "$1")
  errors=$(sed -n 's/^ *Socket errors: \(.*\)/\1/p' "$1")
  non2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' "$1")
  p99=$(sed -n 's/^ *99% *\(.*\)/\1/p' "$1")
  if [ -z "$rps" ] || [ -n "$errors" ] || [ -n "$non2xx" ]; then
    cat "$1" >&2
    return 1
  fi
}
