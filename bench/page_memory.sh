#!/usr/bin/env bash
# Memory after bursts of pages: one qmweb serves pages that build much and leave it behind, and each
# row sends bursts of 40 requests at once (ROUNDS bursts for the Dictionary cycles: 320 runs). Prints,
# per row, the host's resident memory (VmRSS from /proc) before the burst, at its peak (VmHWM, reset
# before each row) and 30 s after it with no request meanwhile; run twice, idle and beside
# `stress-ng --cpu` loading the machine to about LOAD (bounded by its own time-out; LOAD 0: idle only).
#   bench/page_memory.sh [BUILD_DIR] [LOAD] [IDLE_SECONDS]
set -euo pipefail

BUILD="${1:-build/release}"
LOAD="${2:-40}"
IDLE="${3:-30}"
BIN="$(cd "$BUILD/bin" && pwd)"
for f in qmweb libqm_page_engine.so; do
  [ -e "$BIN/$f" ] || { echo "page_memory: $BIN/$f is missing (build qmweb and qm_page_engine)" >&2; exit 2; }
done
for tool in curl stress-ng; do
  command -v "$tool" >/dev/null || { echo "page_memory: $tool is not installed" >&2; exit 2; }
done

WORK="$(mktemp -d -t qm_page_memory.XXXXXX)"
QMWEB_PID=""
STRESS_PID=""
cleanup() {
  if [ -n "$STRESS_PID" ]; then kill "$STRESS_PID" 2>/dev/null; wait "$STRESS_PID" 2>/dev/null || true; fi
  if [ -n "$QMWEB_PID" ]; then kill "$QMWEB_PID" 2>/dev/null; wait "$QMWEB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

SITE="$WORK/site"
mkdir -p "$SITE"
cat > "$SITE/js_objects.asp" <<'EOF'
<%@ LANGUAGE="JScript" %><% var a = []; for (var i = 0; i < 100000; i++) a.push({x: i, y: 'v' + i});
Response.Write(a.length); %>
EOF
cat > "$SITE/js_objects300k.asp" <<'EOF'
<%@ LANGUAGE="JScript" %><% var a = []; for (var i = 0; i < 300000; i++) a.push({x: i, y: 'v' + i});
Response.Write(a.length); %>
EOF
cat > "$SITE/js_cycles.asp" <<'EOF'
<%@ LANGUAGE="JScript" %><% var a = []; for (var i = 0; i < 100000; i++) { var o = {x: i}; o.self = o; a.push(o); }
function count() { return a.length; } Response.Write(count()); %>
EOF
cat > "$SITE/vb_texts.asp" <<'EOF'
<%@ LANGUAGE="VBScript" %><% ReDim a(99999)
For i = 0 To 99999 : a(i) = "v" & i : Next
Response.Write UBound(a) + 1 %>
EOF
cat > "$SITE/vb_dictionary_cycles.asp" <<'EOF'
<%@ LANGUAGE="VBScript" %><% Set a = CreateObject("Scripting.Dictionary")
Set b = CreateObject("Scripting.Dictionary")
a.Add "other", b : b.Add "other", a : a.Add "text", String(100000, "x")
Set c = CreateObject("Scripting.Dictionary") : c.Add "me", c
Response.Write "ok" %>
EOF
cat > "$SITE/js_dictionary_cycles.asp" <<'EOF'
<%@ LANGUAGE="JScript" %><% var a = new ActiveXObject('Scripting.Dictionary'), b = new ActiveXObject('Scripting.Dictionary');
a.Add('other', b); b.Add('other', a); a.Add('text', new Array(100001).join('x')); Response.Write('ok'); %>
EOF

rss_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$QMWEB_PID/status"; }
hwm_mb() { awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$QMWEB_PID/status"; }

# burst PAGE ROUNDS: ROUNDS bursts of 40 requests at once; prints how many answers were not 200.
burst() {
  local failed=0 pids=""
  for _ in $(seq 1 "$2"); do
    pids=""
    for _ in $(seq 1 40); do
      curl -s -m 120 -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$PORT/$1" >> "$WORK/codes" &
      pids="$pids $!"
    done
    # shellcheck disable=SC2086 # a list of process ids
    wait $pids || true
  done
  failed=$(grep -vc '^200$' "$WORK/codes" || true)
  rm -f "$WORK/codes"
  echo "$failed"
}

run() {
  local mode=$1
  QM_PAGE_SCRIPT_TIMEOUT=60 "$BIN/qmweb" --root "$SITE" --port 0 --bind 127.0.0.1 > "$WORK/qmweb.out" 2>&1 &
  QMWEB_PID=$!
  PORT=""
  for _ in $(seq 1 100); do
    PORT=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$WORK/qmweb.out")
    [ -n "$PORT" ] && break
    sleep 0.1
  done
  [ -n "$PORT" ] || { echo "page_memory: qmweb did not start" >&2; cat "$WORK/qmweb.out" >&2; exit 1; }
  curl -s -o /dev/null "http://127.0.0.1:$PORT/vb_texts.asp"
  printf '%-6s %-26s %6s %12s %9s %12s %8s\n' "$mode" page runs "before MB" "peak MB" "after ${IDLE}s" failed
  local row page rounds before peak after failed
  for row in js_objects.asp:1 js_objects300k.asp:1 js_cycles.asp:1 vb_texts.asp:1 vb_dictionary_cycles.asp:8 \
             js_dictionary_cycles.asp:8; do
    page=${row%%:*}
    rounds=${row##*:}
    before=$(rss_mb)
    echo 5 > "/proc/$QMWEB_PID/clear_refs"  # the peak from here on
    failed=$(burst "$page" "$rounds")
    peak=$(hwm_mb)
    sleep "$IDLE"
    after=$(rss_mb)
    printf '%-6s %-26s %6d %12s %9s %12s %8s\n' "$mode" "$page" $((rounds * 40)) "$before" "$peak" "$after" "$failed"
  done
  kill "$QMWEB_PID"
  wait "$QMWEB_PID" || { echo "page_memory: qmweb did not stop cleanly" >&2; exit 1; }
  QMWEB_PID=""
}

run idle
[ "$LOAD" -gt 0 ] || exit 0
stress-ng --cpu "$LOAD" --timeout 600s > /dev/null 2>&1 &
STRESS_PID=$!
sleep 5
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
run load
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
