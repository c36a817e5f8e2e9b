#!/usr/bin/env bash
# Outage run of the reports service inside qmweb under a steady load of statistics hits (wrk,
# paced: each connection sends a hit about every millisecond), in three phases:
#   1. the embedded database (SQLite) at its page limit for OUTAGE seconds, then the limit raised;
#   2. the PostgreSQL server (a private one, scripts/pg.sh) stopped for OUTAGE seconds, then started;
#   3. the server stopped again, qmweb stopped cleanly while it is away (the hits wait in the hit
#      journal), the server started and qmweb started again (the journal is replayed first).
# After each phase: hits answered (wrk's 2xx answers), the service's counters (hits received and
# discards, read from the debug page before each stop), and the rows the database holds. Every hit
# the service received and did not report discarded must be a row.
#   bench/reports_outage.sh [BUILD_DIR] [OUTAGE_SECONDS] [CONNECTIONS]
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-build/release}"
OUTAGE="${2:-10}"
CONNECTIONS="${3:-4}"
BIN="$(cd "$BUILD/bin" && pwd)"
for f in qmweb libQuelmarVRWS.so qmreg libqm_sqlite_page_limit.so; do
  [ -e "$BIN/$f" ] || {
    echo "reports_outage: $BIN/$f is missing (build qmweb, QuelmarVRWS, qmreg and qm_sqlite_page_limit)" >&2
    exit 2
  }
done
for tool in wrk sqlite3 psql curl python3; do
  command -v "$tool" >/dev/null || { echo "reports_outage: $tool is not installed" >&2; exit 2; }
done

WORK="$(mktemp -d -t qm_reports_outage.XXXXXX)"
QMWEB_PID=""
WRK_PID=""
PG_DIR="$WORK/pg"
PG_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cleanup() {
  [ -n "$WRK_PID" ] && kill "$WRK_PID" 2>/dev/null || true
  [ -n "$QMWEB_PID" ] && kill "$QMWEB_PID" 2>/dev/null && wait "$QMWEB_PID" 2>/dev/null || true
  bash "$ROOT/scripts/pg.sh" stop "$PG_DIR" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export QM_REGISTRY_ROOT="$WORK/registry"
KEY='HKLM\SOFTWARE\Quelmar\Browser Editor\1.0'
OPTIONS="$KEY\\Options"
reg() { "$BIN/qmreg" set "$@" >/dev/null; }
reg "$KEY" basedir "$WORK/install"
reg "$OPTIONS" vrwsLogFilePath "$WORK/logs"
mkdir -p "$WORK/root" "$WORK/install/reports" "$WORK/logs"
LIMIT_FILE="$WORK/page_limit"
: >"$LIMIT_FILE"

HIT='v=120.0&vf=120.0.6099.71&plat=Win10&vm=120&vmn=0&js=1&vnjs=1&vnce=1&vncf=1&vnsw=1920&vnsh=1080&vniw=1920&vnih=1040&vncd=24&vnfv=0&vnsp=10000&vnct=broadband&vnlu=en-US&vnls=en-US&vntz=-1&u=user-1234567&s=session-89abcdef&vnrf=https%3A%2F%2Fexample.com%2Fsearch&vnon=Windows&vnov=10.0&vnoa=x64&vnmd=0&vndy=desktop'
cat >"$WORK/paced.lua" <<'LUA'
-- A hit about every millisecond per connection.
function delay() return 1 end
LUA

start_host() {
  : >"$WORK/qmweb.out"
  LD_PRELOAD="$BIN/libqm_sqlite_page_limit.so" QM_SQLITE_PAGE_LIMIT_FILE="$LIMIT_FILE" \
    "$BIN/qmweb" --root "$WORK/root" --port 0 --ext "quelmarVRWS.dll=$BIN/libQuelmarVRWS.so" \
    >"$WORK/qmweb.out" 2>>"$WORK/qmweb.err" &
  QMWEB_PID=$!
  for _ in $(seq 200); do grep -q "listening on" "$WORK/qmweb.out" 2>/dev/null && break; sleep 0.05; done
  URL="$(sed -n 's/^listening on //p' "$WORK/qmweb.out" | tr -d '\r')"
  URL="${URL%/}"
  [ -n "$URL" ] || { echo "reports_outage: qmweb did not start" >&2; cat "$WORK/qmweb.err" >&2; exit 1; }
}

# The statistics counters: "Request Post Processed Inserts Discards Errors".
counters() {
  curl -s "$URL/quelmarVRWS.dll?debug" |
    sed -n 's/.*For vnstats:<\/b><\/p>Request: \([0-9]*\)<br>Post: \([0-9]*\)<br>Processed: \([0-9]*\)<br>Inserts: \([0-9]*\)<br>Discards: \([0-9]*\)<br>Errors : \([0-9]*\).*/\1 \2 \3 \4 \5 \6/p'
}

# Waits until the worker took every queued hit (Processed also counts the hits of earlier runs it
# replays from the journal, so it may pass Post) and the readings have not changed for longer than
# the worker's longest pause (1 s); leaves them in C_*.
settle() {
  local previous="" current same=0
  for _ in $(seq "${1:-600}"); do
    current="$(counters)"
    read -r C_REQ C_POST C_PROCESSED C_INSERTS C_DISCARDS C_ERRORS <<<"$current"
    if [ "${C_PROCESSED:-0}" -ge "${C_POST:-1}" ] && [ "$current" = "$previous" ]; then
      same=$((same + 1))
      [ "$same" -ge 7 ] && return 0
    else
      same=0
    fi
    previous="$current"
    sleep 0.2
  done
  echo "reports_outage: the service did not settle: $current" >&2
  return 1
}

# Reads the counters as they are (the database may be away), then stops qmweb with SIGTERM.
stop_host() {
  read -r C_REQ C_POST C_PROCESSED C_INSERTS C_DISCARDS C_ERRORS <<<"$(counters)"
  kill -TERM "$QMWEB_PID"
  local rc=0
  wait "$QMWEB_PID" || rc=$?
  QMWEB_PID=""
  [ "$rc" = 0 ] || { echo "reports_outage: qmweb ended with status $rc" >&2; exit 1; }
}

# wrk in the background for $1 seconds against hits of browser $2; its report goes to $3.
start_load() {
  wrk -t2 -c"$CONNECTIONS" -d"$1s" -s "$WORK/paced.lua" "$URL/quelmarVRWS.dll?brow=$2&$HIT" >"$3" &
  WRK_PID=$!
}
wait_load() {
  wait "$WRK_PID"
  WRK_PID=""
}
answered() { # 2xx answers in a wrk report
  local total non2xx
  total="$(sed -n 's/^[[:space:]]*\([0-9]*\) requests in .*/\1/p' "$1")"
  non2xx="$(sed -n 's/^[[:space:]]*Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' "$1")"
  echo $((total - ${non2xx:-0}))
}

VERDICT=0
report() { # phase, answered, received, discards, rows
  local expected=$(($3 - $4))
  printf '%-34s answered %7d  received %7d  discards %5d  rows %7d  ' "$1" "$2" "$3" "$4" "$5"
  if [ "$5" = "$expected" ] && [ "$5" -ge $(($2 - $4)) ]; then
    echo "rows = received - discards"
  else
    echo "MISMATCH: expected $expected rows"
    VERDICT=1
  fi
}

echo "outages of ${OUTAGE}s under wrk, $CONNECTIONS paced keep-alive connections"

# 1. The embedded database at its page limit.
reg "$OPTIONS" vrwsProviderType -t REG_DWORD 1
reg "$OPTIONS" vrwsMDBPath "$WORK/install/reports/VNReports.mdb"
DB="$WORK/install/reports/VNReports.db"
start_host
curl -s -o /dev/null "$URL/quelmarVRWS.dll?brow=Layout"
settle
stop_host
PAGES="$(sqlite3 "$DB" 'PRAGMA page_count')"
echo $((PAGES + 2)) >"$LIMIT_FILE"  # room for a few hundred rows, then "database or disk is full"
start_host
start_load $((OUTAGE + 5)) Outage1 "$WORK/wrk1.txt"
sleep "$OUTAGE"
: >"$LIMIT_FILE"  # the limit is raised: connections opened from now on have none
wait_load
settle
stop_host
FULL="$(grep -c "database or disk is full" "$WORK"/logs/*.log 2>/dev/null | awk -F: '{s+=$NF} END {print s+0}')"
ROWS1="$(sqlite3 "$DB" "SELECT count(*) FROM VNSTATS WHERE Browser='Outage1'")"
report "1. SQLite at its page limit" "$(answered "$WORK/wrk1.txt")" "$C_REQ" "$C_DISCARDS" "$ROWS1"
echo "   (\"database or disk is full\" reported $FULL times while the limit held)"
[ "$FULL" -gt 0 ] || { echo "   the page limit was never reached"; VERDICT=1; }

# 2. The PostgreSQL server stopped for a while.
bash "$ROOT/scripts/pg.sh" start "$PG_DIR" "$PG_PORT" >/dev/null
# shellcheck disable=SC1091
. "$PG_DIR/env"
export PGPASSWORD="$QM_PG_PASSWORD"
psql_() { psql -h "$QM_PG_HOST" -p "$QM_PG_PORT" -U "$QM_PG_USER" -d "$QM_PG_DATABASE" -v ON_ERROR_STOP=1 -qAt -c "$1"; }
psql_ "DROP SCHEMA IF EXISTS outage CASCADE" >/dev/null 2>&1
psql_ "CREATE SCHEMA outage"
printf '%s\n' "$QM_PG_PASSWORD" >"$WORK/pgpass"
chmod 600 "$WORK/pgpass"
reg "$OPTIONS" vrwsProviderType -t REG_DWORD 2
reg "$OPTIONS" vrwsConnectString "Driver={PostgreSQL Unicode};Server=$QM_PG_HOST;Port=$QM_PG_PORT;Database=$QM_PG_DATABASE;Uid=$QM_PG_USER"
reg "$OPTIONS" vrwsTableOwner outage
reg "$OPTIONS" vrwsPasswordFile "$WORK/pgpass"
start_host
curl -s -o /dev/null "$URL/quelmarVRWS.dll?brow=Layout"
settle
start_load $((OUTAGE + 10)) Outage2 "$WORK/wrk2.txt"
sleep 5
bash "$ROOT/scripts/pg.sh" stop "$PG_DIR" >/dev/null
sleep "$OUTAGE"
bash "$ROOT/scripts/pg.sh" start "$PG_DIR" "$PG_PORT" >/dev/null
wait_load
settle
ROWS2="$(psql_ "SELECT count(*) FROM outage.vnstats WHERE browser='Outage2'")"
RECEIVED2=$((C_REQ - 1))  # less the layout hit
DISCARDS2=$C_DISCARDS
report "2. PostgreSQL stopped" "$(answered "$WORK/wrk2.txt")" "$RECEIVED2" "$DISCARDS2" "$ROWS2"

# 3. The host stopped cleanly while the server is away, then started again.
bash "$ROOT/scripts/pg.sh" stop "$PG_DIR" >/dev/null
start_load 5 Outage3 "$WORK/wrk3.txt"
wait_load
stop_host
RECEIVED3=$((C_REQ - 1 - RECEIVED2))
DISCARDS3=$((C_DISCARDS - DISCARDS2))
bash "$ROOT/scripts/pg.sh" start "$PG_DIR" "$PG_PORT" >/dev/null
start_host
settle
stop_host
DISCARDS3=$((DISCARDS3 + C_DISCARDS))
ROWS3="$(psql_ "SELECT count(*) FROM outage.vnstats WHERE browser='Outage3'")"
report "3. host stopped, database away" "$(answered "$WORK/wrk3.txt")" "$RECEIVED3" "$DISCARDS3" "$ROWS3"
echo "   (the hits answered while the database was away were stored from the journal at the next start)"

[ "$VERDICT" = 0 ] && echo "every hit received and not discarded is a row" || echo "SOME HITS ARE NOT ROWS"
exit "$VERDICT"
