#!/bin/sh
# Clients that never read (4 KiB receive buffer) against qmweb's pages: how long a one-line page of
# another address waits beside them, and how long SIGTERM takes with them connected. Rows: two
# stalled flushing pages with two page threads and a 5 s budget; eight stalled clients (four of a
# flushing page, four of a 4 MiB buffered answer); 220 stalled connections of one address to a page
# flushing 64 x 64 KiB. Run idle, then (LOAD_WORKERS > 0 and stress-ng installed) beside
# `stress-ng --cpu LOAD_WORKERS`; each line shows the machine's load average.
#   bench/webhost_stalled.sh [BINARY_DIR] [LOAD_WORKERS]
set -eu

binary_dir=${1:-${QM_BINARY_DIR:-$(dirname "$0")/../build/release}}
load_workers=${2:-0}
bin=$binary_dir/bin
qmweb=$bin/qmweb
for f in "$qmweb" "$bin/libqm_page_engine.so"; do
  [ -e "$f" ] || { echo "webhost_stalled: $f is missing (build qmweb and qm_page_engine)" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "webhost_stalled: python3 is not installed" >&2; exit 2; }

work=$(mktemp -d)
stress_pid=
cleanup() {
  [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null || :
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/site"
vb='<%@ LANGUAGE="VBScript" %>'
printf '%s<%% s = String(65536, "x")\nFor i = 1 To 64\nResponse.Write s\nResponse.Flush\nNext %%>' "$vb" \
  > "$work/site/flushing.asp"
printf '%s<%% Response.Write String(4194304, "b") %%>' "$vb" > "$work/site/buffered.asp"
printf '%s<%% Response.Write "ok" %%>' "$vb" > "$work/site/trivial.asp"

cat > "$work/stalled.py" <<'EOF'
# One row: starts qmweb, opens the stalled clients, times a one-line page from another address,
# then SIGTERM; prints the figures.
import os, signal, socket, subprocess, sys, time

qmweb, site, row = sys.argv[1], sys.argv[2], sys.argv[3]
rows = {
    "two-flushing": (["--page-threads", "2"], "5", [("/flushing.asp", 2)]),
    "eight-mixed": ([], "600", [("/flushing.asp", 4), ("/buffered.asp", 4)]),
    "220-one-address": ([], None, [("/flushing.asp", 220)]),
}
flags, budget, clients = rows[row]
env = dict(os.environ)
env.pop("QM_PAGE_SCRIPT_TIMEOUT", None)
if budget:
    env["QM_PAGE_SCRIPT_TIMEOUT"] = budget
host = subprocess.Popen([qmweb, "--root", site, "--port", "0", "--bind", "127.0.0.1"] + flags,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
line = host.stdout.readline().decode()
port = int(line.rsplit(":", 1)[1].split("/")[0])

def rss_mb():
    with open("/proc/%d/status" % host.pid) as status:
        for l in status:
            if l.startswith("VmRSS:"):
                return int(l.split()[1]) // 1024
    return 0

stalled = []
for target, count in clients:
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(("127.0.0.3", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % target).encode())
        stalled.append(s)
deadline = time.time() + 30
for s in stalled:  # until each answer has begun (it then waits unread)
    while time.time() < deadline:
        try:
            if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT):
                break
        except BlockingIOError:
            pass
        time.sleep(0.02)

def trivial_ms():
    start = time.time()
    c = socket.socket()
    c.settimeout(300)
    c.bind(("127.0.0.2", 0))
    c.connect(("127.0.0.1", port))
    c.sendall(b"GET /trivial.asp HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    answer = b""
    while True:
        d = c.recv(65536)
        if not d:
            break
        answer += d
    c.close()
    ok = answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"ok")
    return (time.time() - start) * 1000, ok

waits = [trivial_ms() for _ in range(3)]
peak = rss_mb()
start = time.time()
host.send_signal(signal.SIGTERM)
host.wait()
stop_ms = (time.time() - start) * 1000
print("%s: %d stalled, one-line page %s ms%s, SIGTERM %.0f ms, host %d MB resident, load %.1f"
      % (row, len(stalled), " / ".join("%.0f" % w for w, _ in waits),
         "" if all(ok for _, ok in waits) else " (NOT ANSWERED RIGHT)", stop_ms, peak, os.getloadavg()[0]))
for s in stalled:
    s.close()
EOF

run_rows() {
  for row in two-flushing eight-mixed 220-one-address; do
    printf 'webhost_stalled %s ' "$1"
    python3 "$work/stalled.py" "$qmweb" "$work/site" "$row"
  done
}

run_rows idle
if [ "$load_workers" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "webhost_stalled: stress-ng is not installed" >&2; exit 2; }
  stress-ng --cpu "$load_workers" --quiet > /dev/null 2>&1 &
  stress_pid=$!
  sleep 5
  run_rows "load $load_workers"
fi
