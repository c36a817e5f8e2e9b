# shellcheck shell=sh disable=SC2154
# Sourced by the bench scripts that start qmweb themselves (the caller sets `work`): waiting for a
# started host to name the loopback port the system gave it.

# qmweb_wait_port WHO: waits for the qmweb whose output goes to $work/qmweb.out to say where it
# listens and sets $port; when it does not, shows that output after "WHO: qmweb did not start" and exits.
qmweb_wait_port() {
  port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/qmweb.out")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "$1: qmweb did not start" >&2
  cat "$work/qmweb.out" >&2
  exit 1
}
