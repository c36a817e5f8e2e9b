#!/usr/bin/env bash
# End-to-end store rate of the reports service on PostgreSQL with fsync on (the server's default): wrk
# drives libQuelmarVRWS.so inside qmweb as fast as it answers for SECONDS, and the service stores into a
# private PostgreSQL server (scripts/pg.sh with QM_PG_FSYNC=on). For each build given, side by side:
# hits answered per second, the answers' p99 latency, rows stored per second from the start of the load
# until the last row is in, and whether every answered hit is a row.
# With QM_PG_DRAIN=1 the table is locked while wrk runs, so that the hits wait in the journal, and
# stored/s is the rate at which the service drains that backlog once the lock is released: what the
# storing path can do, whatever the rate of answers.
# With QM_PG_MIX=varied the hits cycle through seven column sets (statistics hits with every optional
# key, with none, and with two different handfuls; page-load times with and without an event; browser
# errors), as real pages send them, and the rows of all three tables are counted.
# With QM_PG_ROW_LOOP=1 a plain row-by-row libpq loop runs last on the same server for SECONDS, as the
# yardstick: pgbench, one connection, one prepared INSERT and one round trip per row, 700 rows to a
# transaction, the rows being those the first build stored, one of each column set, in turn.
#   bench/reports_pg_load.sh SECONDS CONNECTIONS BUILD_DIR [BUILD_DIR...]
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_RUN="${1:?seconds}"
CONNECTIONS="${2:?connections}"
shift 2
for tool in wrk psql pgbench curl python3; do
  command -v "$tool" >/dev/null || { echo "reports_pg_load: $tool is not installed" >&2; exit 2; }
done

WORK="$(mktemp -d -t qm_reports_pg_load.XXXXXX)"
QMWEB_PID=""
PG_DIR="$WORK/pg"
PG_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cleanup() {
  [ -n "$QMWEB_PID" ] && kill "$QMWEB_PID" 2>/dev/null && wait "$QMWEB_PID" 2>/dev/null || true
  bash "$ROOT/scripts/pg.sh" stop "$PG_DIR" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

QM_PG_FSYNC=on bash "$ROOT/scripts/pg.sh" start "$PG_DIR" "$PG_PORT" >/dev/null
# shellcheck disable=SC1091
. "$PG_DIR/env"
export PGPASSWORD="$QM_PG_PASSWORD"
psql_() { psql -h "$QM_PG_HOST" -p "$QM_PG_PORT" -U "$QM_PG_USER" -d "$QM_PG_DATABASE" -v ON_ERROR_STOP=1 -qAt -c "$1"; }
echo "PostgreSQL fsync: $(psql_ 'SHOW fsync'), synchronous_commit: $(psql_ 'SHOW synchronous_commit')"
printf '%s\n' "$QM_PG_PASSWORD" >"$WORK/pgpass"
chmod 600 "$WORK/pgpass"

HIT='v=120.0&vf=120.0.6099.71&plat=Win10&vm=120&vmn=0&js=1&vnjs=1&vnce=1&vncf=1&vnsw=1920&vnsh=1080&vniw=1920&vnih=1040&vncd=24&vnfv=0&vnsp=10000&vnct=broadband&vnlu=en-US&vnls=en-US&vntz=-1&u=user-1234567&s=session-89abcdef&vnrf=https%3A%2F%2Fexample.com%2Fsearch&vnon=Windows&vnov=10.0&vnoa=x64&vnmd=0&vndy=desktop'

MIX="${QM_PG_MIX:-same}"
case "$MIX" in
  same | varied) ;;
  *) echo "reports_pg_load: QM_PG_MIX is same or varied, not $MIX" >&2; exit 2 ;;
esac
# Each wrk thread walks the seven shapes in turn.
cat >"$WORK/varied.lua" <<LUA
local paths = {
  "/quelmarVRWS.dll?brow=Load&$HIT",
  "/quelmarVRWS.dll?brow=Load",
  "/quelmarVRWS.dll?brow=Load&v=120.0&plat=Win10&vnsw=1920&vnsh=1080&u=user-1234567&s=session-89abcdef",
  "/quelmarVRWS.dll?brow=Load&vnrf=https%3A%2F%2Fexample.com%2F&vnud=campaign-7&vncy=NZ&vnlu=en-US&u=user-7654321",
  "/quelmarVRWS.dll?hittype=plt&latency=120&p=%2Findex.htm&pltver=2&u=user-1234567",
  "/quelmarVRWS.dll?hittype=plt&latency=340&p=%2Fproducts%2Flist.htm&event=load&pltver=2&u=user-1234567&s=session-89abcdef",
  "/quelmarVRWS.dll?es=TypeError%3A%20x%20is%20undefined&et=js&ef=https%3A%2F%2Fexample.com%2Fapp.js&el=7&ev=3",
}
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", paths[(n % #paths) + 1])
end
LUA
echo "hit mix: $MIX"
printf '%-40s %12s %10s %12s %s\n' build "answered/s" "p99" "$([ "${QM_PG_DRAIN:-0}" = 1 ] && echo drained/s || echo stored/s)" "rows = answered"
n=0
for BUILD in "$@"; do
  n=$((n + 1))
  BIN="$(cd "$BUILD/bin" && pwd)"
  RUN="$WORK/run$n"
  mkdir -p "$RUN/root" "$RUN/install" "$RUN/logs"
  export QM_REGISTRY_ROOT="$RUN/registry"
  KEY='HKLM\SOFTWARE\Quelmar\Browser Editor\1.0'
  OPTIONS="$KEY\\Options"
  reg() { "$BIN/qmreg" set "$@" >/dev/null; }
  reg "$KEY" basedir "$RUN/install"
  reg "$OPTIONS" vrwsLogFilePath "$RUN/logs"
  reg "$OPTIONS" vrwsProviderType -t REG_DWORD 2
  reg "$OPTIONS" vrwsConnectString "Driver={PostgreSQL Unicode};Server=$QM_PG_HOST;Port=$QM_PG_PORT;Database=$QM_PG_DATABASE;Uid=$QM_PG_USER"
  reg "$OPTIONS" vrwsTableOwner "load$n"
  reg "$OPTIONS" vrwsPasswordFile "$WORK/pgpass"
  psql_ "DROP SCHEMA IF EXISTS load$n CASCADE" >/dev/null 2>&1
  psql_ "CREATE SCHEMA load$n"
  if [ "$MIX" = varied ]; then
    COUNT_SQL="SELECT (SELECT count(*) FROM load$n.vnstats WHERE browser='Load') + (SELECT count(*) FROM load$n.vnplt) + (SELECT count(*) FROM load$n.browsererrors)"
    LOCKED="load$n.vnstats, load$n.vnplt, load$n.browsererrors"
  else
    COUNT_SQL="SELECT count(*) FROM load$n.vnstats WHERE browser='Load'"
    LOCKED="load$n.vnstats"
  fi
  "$BIN/qmweb" --root "$RUN/root" --port 0 --ext "quelmarVRWS.dll=$BIN/libQuelmarVRWS.so" >"$RUN/qmweb.out" 2>"$RUN/qmweb.err" &
  QMWEB_PID=$!
  for _ in $(seq 200); do grep -q "listening on" "$RUN/qmweb.out" 2>/dev/null && break; sleep 0.05; done
  URL="$(sed -n 's/^listening on //p' "$RUN/qmweb.out" | tr -d '\r')"
  URL="${URL%/}"
  curl -s -o /dev/null "$URL/quelmarVRWS.dll?brow=Layout"
  for _ in $(seq 300); do [ "$(psql_ "SELECT count(*) FROM load$n.vnstats" 2>/dev/null || echo 0)" -ge 1 ] && break; sleep 0.1; done
  if [ "${QM_PG_DRAIN:-0}" = 1 ]; then
    PGAPPNAME=qm_hold psql -h "$QM_PG_HOST" -p "$QM_PG_PORT" -U "$QM_PG_USER" -d "$QM_PG_DATABASE" -qAt \
      -c "BEGIN; LOCK TABLE $LOCKED IN EXCLUSIVE MODE; SELECT pg_sleep(86400)" >/dev/null 2>&1 &
    for _ in $(seq 100); do
      [ "$(psql_ "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) WHERE a.application_name='qm_hold' AND l.mode='ExclusiveLock' AND l.granted")" -ge 1 ] && break
      sleep 0.05
    done
  fi
  START=$(date +%s.%N)
  if [ "$MIX" = varied ]; then
    wrk -t4 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$WORK/varied.lua" "$URL/" >"$RUN/wrk.txt"
  else
    wrk -t4 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "$URL/quelmarVRWS.dll?brow=Load&$HIT" >"$RUN/wrk.txt"
  fi
  if [ "${QM_PG_DRAIN:-0}" = 1 ]; then
    HELD="$(psql_ "$COUNT_SQL")"
    psql_ "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name='qm_hold'" >/dev/null
    START=$(date +%s.%N)
    [ "$HELD" = 0 ] || echo "reports_pg_load: $HELD rows were stored while the table was locked" >&2
  fi
  ANSWERED="$(sed -n 's/^[[:space:]]*\([0-9]*\) requests in .*/\1/p' "$RUN/wrk.txt")"
  # The last row is in once the count stops growing and matches what was answered (or 600 s passed).
  PREVIOUS=-1
  for _ in $(seq 3000); do
    ROWS="$(psql_ "$COUNT_SQL")"
    [ "$ROWS" -ge "$ANSWERED" ] && break
    [ "$ROWS" = "$PREVIOUS" ] && [ "$ROWS" -gt 0 ] && sleep 1 && [ "$(psql_ "$COUNT_SQL")" = "$ROWS" ] && break
    PREVIOUS="$ROWS"
    sleep 0.2
  done
  END=$(date +%s.%N)
  kill -TERM "$QMWEB_PID"
  wait "$QMWEB_PID" || true
  QMWEB_PID=""
  ROWS="$(psql_ "$COUNT_SQL")"
  P99="$(sed -n 's/^[[:space:]]*99%[[:space:]]*\([^[:space:]]*\).*/\1/p' "$RUN/wrk.txt")"
  python3 - "$BUILD" "$ANSWERED" "$SECONDS_PER_RUN" "$P99" "$ROWS" "$START" "$END" <<'PY'
import sys
build, answered, seconds, p99, rows, start, end = sys.argv[1:]
answered, rows = int(answered), int(rows)
print(f"{build[-40:]:40s} {answered / float(seconds):12.0f} {p99:>10s} {rows / (float(end) - float(start)):12.0f} "
      f"{'yes' if rows >= answered else f'no ({rows} of {answered})'}")
PY
done

if [ "${QM_PG_ROW_LOOP:-0}" = 1 ]; then
  # One literal INSERT per column set of the rows the first build stored (its identity column left
  # to the table), repeated to 700 rows between BEGIN and COMMIT.
  shapes() {
    local table="$1" filter="$2" identity
    identity="$(psql_ "SELECT column_name FROM information_schema.columns WHERE table_schema='load1' AND table_name='$table' AND is_identity='YES'")"
    psql_ "SELECT DISTINCT ON (cols) 'INSERT INTO load1.$table (' || cols || ') VALUES (' || vals || ');'
           FROM (SELECT string_agg(quote_ident(key), ', ' ORDER BY key) AS cols,
                        string_agg(quote_literal(value), ', ' ORDER BY key) AS vals
                 FROM load1.$table AS t, jsonb_each_text(to_jsonb(t))
                 WHERE value IS NOT NULL AND key <> '$identity' AND $filter GROUP BY t.ctid) AS s ORDER BY cols"
  }
  { shapes vnstats "t.browser = 'Load'"; [ "$MIX" = varied ] && { shapes vnplt true; shapes browsererrors true; }; } >"$WORK/shapes.sql"
  SHAPES="$(wc -l <"$WORK/shapes.sql")"
  { echo "BEGIN;"; for _ in $(seq $((700 / SHAPES))); do cat "$WORK/shapes.sql"; done; echo "COMMIT;"; } >"$WORK/rows.sql"
  PER_TRANSACTION=$(($(wc -l <"$WORK/rows.sql") - 2))
  pgbench -n -M prepared -c 1 -T "$SECONDS_PER_RUN" -f "$WORK/rows.sql" -h "$QM_PG_HOST" -p "$QM_PG_PORT" \
    -U "$QM_PG_USER" "$QM_PG_DATABASE" >"$WORK/pgbench.txt" 2>&1 || { cat "$WORK/pgbench.txt" >&2; exit 1; }
  TPS="$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$WORK/pgbench.txt")"
  python3 - "$TPS" "$PER_TRANSACTION" "$SHAPES" <<'PY'
import sys
tps, rows, shapes = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
print(f"{'row-by-row libpq loop (' + str(shapes) + ' column sets)':40s} {'':>12s} {'':>10s} {tps * rows:12.0f}")
PY
fi
