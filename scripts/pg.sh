#!/usr/bin/env bash
# Starts or stops a private PostgreSQL server on loopback for the database tests.
#   scripts/pg.sh start DIR [PORT]   initialises DIR if needed, starts the server, creates database "reports"
#   scripts/pg.sh stop DIR
# The server runs as the postgres system user when started by root (PostgreSQL refuses root).
# Connection: host=127.0.0.1 port=PORT user=qmtest password=qmtest dbname=reports (written to DIR/env).
set -euo pipefail
cmd=${1:?start|stop}; dir=${2:?data folder}; port=${3:-55432}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    echo postgres > "$dir/pw"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir/pw"
    as_pg "$bin/initdb" -D "$dir/data" -A scram-sha-256 -U postgres --pwfile="$dir/pw" >/dev/null
    rm -f "$dir/pw"
  fi
  if ! as_pg "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" start >/dev/null
  fi
  export PGPASSWORD=postgres
  psql_() { psql -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1 -qAt "$@"; }
  psql_ -d postgres -c "SELECT 1 FROM pg_roles WHERE rolname='qmtest'" | grep -q 1 ||
    psql_ -d postgres -c "CREATE ROLE qmtest LOGIN PASSWORD 'qmtest' CREATEDB"
  psql_ -d postgres -c "SELECT 1 FROM pg_database WHERE datname='reports'" | grep -q 1 ||
    psql_ -d postgres -c "CREATE DATABASE reports OWNER qmtest"
  printf 'QM_PG_HOST=127.0.0.1\nQM_PG_PORT=%s\nQM_PG_USER=qmtest\nQM_PG_PASSWORD=qmtest\nQM_PG_DATABASE=reports\n' "$port" > "$dir/env"
  echo "postgresql listening on 127.0.0.1:$port"
  ;;
stop)
  if [ -f "$dir/data/PG_VERSION" ]; then
    as_pg "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  ;;
*) echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2 ;;
esac
