#!/usr/bin/env bash
# Load test of the reports service: wrk drives libQuelmarVRWS.so inside qmweb and, in the same run,
# nginx answering the same request with a 1x1 GIF from memory (empty_gif), both on loopback. The two
# are measured in alternating rounds so that a busy machine weighs on both alike.
# Prints, side by side: nginx requests/s, the service's hits/s and their ratio per round; then the
# hits answered against the service's counters (read from the debug page once the worker has
# drained its queue), the rows in the database after the host stopped, and qmweb's peak memory.
# HITS "varied": each request names its own set of columns (brow and a random half of the others),
# the worst case for the worker's prepared statements; "same" (the default): one hit throughout.
# With QM_BASELINE_BUILD=DIR another build's service (an earlier version, say) runs beside it, with a
# registry and database of its own, and takes its turn in every round; its rate is printed as a
# share of nginx's and the service's as a share of it. Each turn also shows the 99th percentile of
# the latency and the CPU time (user and system, all threads) the server spent per request.
#   bench/reports_load.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [WRK_THREADS] [ROUNDS] [HITS]
# The same service through database outages under load: bench/reports_outage.sh.
set -euo pipefail

BUILD="${1:-build/bench}"
SECONDS_PER_RUN="${2:-10}"
CONNECTIONS="${3:-64}"
THREADS="${4:-4}"
ROUNDS="${5:-3}"
HITS="${6:-same}"
BIN="$(cd "$BUILD/bin" && pwd)"
BASE_BIN=""
[ -n "${QM_BASELINE_BUILD:-}" ] && BASE_BIN="$(cd "$QM_BASELINE_BUILD/bin" && pwd)"
for f in qmweb libQuelmarVRWS.so qmreg; do
  for dir in "$BIN" $BASE_BIN; do
    [ -e "$dir/$f" ] || { echo "reports_load: $dir/$f is missing (build qmweb, QuelmarVRWS and qmreg)" >&2; exit 2; }
  done
done
command -v wrk >/dev/null || { echo "reports_load: wrk is not installed" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "reports_load: the sqlite3 shell is not installed" >&2; exit 2; }
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

WORK="$(mktemp -d -t qm_reports_load.XXXXXX)"
QMWEB_PID=""
BASE_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$QMWEB_PID" ] && kill "$QMWEB_PID" 2>/dev/null && wait "$QMWEB_PID" 2>/dev/null || true
  [ -n "$BASE_PID" ] && kill "$BASE_PID" 2>/dev/null && wait "$BASE_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The service's settings in a private registry: configure BIN_DIR FOLDER.
configure() {
  local options='HKLM\SOFTWARE\Quelmar\Browser Editor\1.0\Options'
  QM_REGISTRY_ROOT="$2/registry" "$1/qmreg" set 'HKLM\SOFTWARE\Quelmar\Browser Editor\1.0' basedir "$2/install" >/dev/null
  QM_REGISTRY_ROOT="$2/registry" "$1/qmreg" set "$options" vrwsProviderType -t REG_DWORD 1 >/dev/null
  QM_REGISTRY_ROOT="$2/registry" "$1/qmreg" set "$options" vrwsMDBPath "$2/install/reports/VNReports.mdb" >/dev/null
  QM_REGISTRY_ROOT="$2/registry" "$1/qmreg" set "$options" vrwsLogFilePath "$2/logs" >/dev/null
  mkdir -p "$2/root" "$2/install" "$2/logs"
}
configure "$BIN" "$WORK"
export QM_REGISTRY_ROOT="$WORK/registry"

# A statistics hit as a detection page sends it.
QUERY='brow=Chrome&v=120.0&vf=120.0.6099.71&plat=Win10&vm=120&vmn=0&js=1&vnjs=1&vnce=1&vncf=1&vnsw=1920&vnsh=1080&vniw=1920&vnih=1040&vncd=24&vnfv=0&vnsp=10000&vnct=broadband&vnlu=en-US&vnls=en-US&vntz=-1&u=user-1234567&s=session-89abcdef&vnrf=https%3A%2F%2Fexample.com%2Fsearch&vnon=Windows&vnov=10.0&vnoa=x64&vnmd=0&vndy=desktop&rand=123456'
PATH_QUERY="/quelmarVRWS.dll?$QUERY"
WRK_SCRIPT=()
if [ "$HITS" = varied ]; then
  cat >"$WORK/varied.lua" <<LUA
-- Each request: brow=Chrome and each other field of the hit with a chance of one half.
local fields = {}
for pair in string.gmatch("$QUERY", "[^&]+") do
  if pair:sub(1, 5) ~= "brow=" then fields[#fields + 1] = pair end
end
function init(args) math.randomseed(os.time() + math.floor(os.clock() * 1e6)) end
function request()
  local parts = {"brow=Chrome"}
  for _, pair in ipairs(fields) do
    if math.random() < 0.5 then parts[#parts + 1] = pair end
  end
  return wrk.format(nil, "/quelmarVRWS.dll?" .. table.concat(parts, "&"))
end
LUA
  WRK_SCRIPT=(-s "$WORK/varied.lua")
elif [ "$HITS" != same ]; then
  echo "reports_load: HITS is same or varied" >&2
  exit 2
fi

"$BIN/qmweb" --root "$WORK/root" --port 0 --ext "quelmarVRWS.dll=$BIN/libQuelmarVRWS.so" >"$WORK/qmweb.out" 2>"$WORK/qmweb.err" &
QMWEB_PID=$!
for _ in $(seq 100); do grep -q "listening on" "$WORK/qmweb.out" 2>/dev/null && break; sleep 0.05; done
SERVICE_URL="$(sed -n 's/^listening on //p' "$WORK/qmweb.out" | tr -d '\r')"
SERVICE_URL="${SERVICE_URL%/}"
[ -n "$SERVICE_URL" ] || { echo "reports_load: qmweb did not start" >&2; cat "$WORK/qmweb.err" >&2; exit 1; }
BASE_URL=""
if [ -n "$BASE_BIN" ]; then
  configure "$BASE_BIN" "$WORK/baseline"
  QM_REGISTRY_ROOT="$WORK/baseline/registry" "$BASE_BIN/qmweb" --root "$WORK/baseline/root" --port 0 \
    --ext "quelmarVRWS.dll=$BASE_BIN/libQuelmarVRWS.so" >"$WORK/baseline/qmweb.out" 2>"$WORK/baseline/qmweb.err" &
  BASE_PID=$!
  for _ in $(seq 100); do grep -q "listening on" "$WORK/baseline/qmweb.out" 2>/dev/null && break; sleep 0.05; done
  BASE_URL="$(sed -n 's/^listening on //p' "$WORK/baseline/qmweb.out" | tr -d '\r')"
  BASE_URL="${BASE_URL%/}"
  [ -n "$BASE_URL" ] || { echo "reports_load: the baseline's qmweb did not start" >&2; cat "$WORK/baseline/qmweb.err" >&2; exit 1; }
fi

# nginx with a private configuration on a free loopback port.
NGINX_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      expires epoch;
      add_header Pragma no-cache;
      empty_gif;
    }
  }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break; sleep 0.05; done

requests_per_second() { sed -n 's/^Requests\/sec:[[:space:]]*//p' "$1"; }
p99() { sed -n 's/^[[:space:]]*99%[[:space:]]*//p' "$1"; }
# CPU time (clock ticks, user and system) of the processes given and their children.
cpu_ticks() {
  local total=0 pid
  for pid in "$@" $(for p in "$@"; do pgrep -P "$p" || true; done); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
# One turn: run_turn URL FILE PID... -> "rate p99 microseconds-of-CPU-per-request"
run_turn() {
  local url="$1" file="$2" before after
  shift 2
  before="$(cpu_ticks "$@")"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "${WRK_SCRIPT[@]}" "$url" >"$file"
  after="$(cpu_ticks "$@")"
  python3 -c "print('$(requests_per_second "$file")', '$(p99 "$file")', f'{($after - $before) / $(getconf CLK_TCK) * 1e6 / max(1, $(total_requests "$file")):.1f}')"
}
total_requests() { sed -n 's/^[[:space:]]*\([0-9]*\) requests in .*/\1/p' "$1"; }
failures() {
  local errors non2xx
  errors="$(sed -n 's/^[[:space:]]*Socket errors: \(.*\)/\1/p' "$1")"
  non2xx="$(sed -n 's/^[[:space:]]*Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' "$1")"
  echo "${errors:+socket errors: $errors }${non2xx:+non-2xx: $non2xx}"
}
# The counters of the statistics hits from the debug page: "Request Post Processed Inserts Discards Errors".
statistics_counters() {
  curl -s "$SERVICE_URL/quelmarVRWS.dll?debug" |
    sed -n 's/.*For vnstats:<\/b><\/p>Request: \([0-9]*\)<br>Post: \([0-9]*\)<br>Processed: \([0-9]*\)<br>Inserts: \([0-9]*\)<br>Discards: \([0-9]*\)<br>Errors : \([0-9]*\).*/\1 \2 \3 \4 \5 \6/p'
}

echo "wrk: $THREADS threads, $CONNECTIONS keep-alive connections, ${SECONDS_PER_RUN}s per run, $ROUNDS rounds, $HITS hits; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "each turn: requests/s, 99th percentile latency, CPU microseconds per request (user+system)"
ANSWERED=0
RATIOS=""
BASE_RATIOS=""
for round in $(seq "$ROUNDS"); do
  read -r NGINX_RPS NGINX_P99 NGINX_CPU <<<"$(run_turn "http://127.0.0.1:$NGINX_PORT$PATH_QUERY" "$WORK/wrk_nginx.txt" "$NGINX_PID")"
  read -r SERVICE_RPS SERVICE_P99 SERVICE_CPU <<<"$(run_turn "$SERVICE_URL$PATH_QUERY" "$WORK/wrk_service.txt" "$QMWEB_PID")"
  ANSWERED=$((ANSWERED + $(total_requests "$WORK/wrk_service.txt")))
  RATIO="$(python3 -c "print(f'{$SERVICE_RPS / $NGINX_RPS:.3f}')")"
  RATIOS="$RATIOS $RATIO"
  LINE="$(printf 'round %s  nginx %s (%s, %s us)  service %s (%s, %s us) %sx nginx' "$round" "$NGINX_RPS" "$NGINX_P99" \
    "$NGINX_CPU" "$SERVICE_RPS" "$SERVICE_P99" "$SERVICE_CPU" "$RATIO")"
  if [ -n "$BASE_URL" ]; then
    read -r BASE_RPS BASE_P99 BASE_CPU <<<"$(run_turn "$BASE_URL$PATH_QUERY" "$WORK/wrk_base.txt" "$BASE_PID")"
    BASE_RATIO="$(python3 -c "print(f'{$SERVICE_RPS / $BASE_RPS:.3f}')")"
    BASE_RATIOS="$BASE_RATIOS $BASE_RATIO"
    LINE="$LINE  baseline $BASE_RPS ($BASE_P99, $BASE_CPU us) $(python3 -c "print(f'{$BASE_RPS / $NGINX_RPS:.3f}')")x nginx; service ${BASE_RATIO}x baseline"
  fi
  echo "$LINE  $(failures "$WORK/wrk_service.txt")  [load $(cut -d' ' -f1 /proc/loadavg)]"
done
[ -n "$BASE_RATIOS" ] && python3 - $BASE_RATIOS <<'PY'
import statistics, sys
r = [float(x) for x in sys.argv[1:]]
print(f"ratio service/baseline: median {statistics.median(r):.3f}, min {min(r):.3f}, max {max(r):.3f}")
PY
python3 - $RATIOS <<'PY'
import statistics, sys
r = [float(x) for x in sys.argv[1:]]
print(f"ratio service/nginx: median {statistics.median(r):.3f}, min {min(r):.3f}, max {max(r):.3f}")
PY

# The worker drains what is still queued; the counters have settled once every queued hit was
# taken from the queue and two readings a moment apart agree.
DRAIN_START=$(date +%s.%N)
PREVIOUS=""
for _ in $(seq 600); do
  CURRENT="$(statistics_counters)"
  read -r REQ POST PROCESSED INSERTS DISCARDS ERRORS <<<"$CURRENT"
  [ "${PROCESSED:-0}" = "${POST:-1}" ] && [ "$CURRENT" = "$PREVIOUS" ] && break
  PREVIOUS="$CURRENT"
  sleep 0.2
done
DRAIN_END=$(date +%s.%N)
PEAK_KB="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$QMWEB_PID/status")"
kill "$QMWEB_PID"; wait "$QMWEB_PID" 2>/dev/null || true; QMWEB_PID=""
ROWS="$(sqlite3 "$WORK/install/reports/VNReports.db" "SELECT count(*) FROM VNSTATS WHERE Browser='Chrome'")"

echo "hits answered (wrk):           $ANSWERED"
echo "service counters after drain:  requests $REQ, queued $POST, processed $PROCESSED, inserts $INSERTS," \
     "discards $DISCARDS, errors $ERRORS (drained in $(python3 -c "print(f'{$DRAIN_END - $DRAIN_START:.1f}')") s)"
echo "rows in the database:          $ROWS (after the host stopped)"
echo "qmweb peak memory (VmHWM):     $PEAK_KB kB"
grep -E "Latency" "$WORK/wrk_service.txt" | sed 's/^ */service wrk, last round: /'
[ "$DISCARDS" = 0 ] && [ "$ROWS" -ge "$ANSWERED" ] && echo "every answered hit is in the database" ||
  echo "NOT every answered hit is in the database"
