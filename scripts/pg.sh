#!/usr/bin/env bash
# Starts or stops a private PostgreSQL server on loopback for the database tests.
#   scripts/pg.sh start DIR [PORT]   initialises DIR if needed, starts the server, creates database "reports"
#   scripts/pg.sh stop DIR
# The server runs as the postgres system user when started by root (PostgreSQL refuses root). When that
# user cannot reach DIR (a clone inside a folder only its owner may enter), the cluster lives in a
# folder of its own under /var/tmp, named after DIR's real path and open to the postgres user only.
# Connection: host=127.0.0.1 port=PORT user=qmtest password=qmtest dbname=reports (written to DIR/env).
# The tests' server runs with fsync off; QM_PG_FSYNC=on starts it with PostgreSQL's default (benchmarks).
set -euo pipefail
cmd=${1:?start|stop}; dir=${2:?data folder}; port=${3:-55432}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
root_user() { [ "$(id -u)" -eq 0 ]; }
as_pg() { if root_user; then runuser -u postgres -- "$@"; else "$@"; fi; }

# The folder that holds the cluster, its socket and its log: DIR itself, or the fallback under /var/tmp.
cluster_folder() {
  if root_user && ! runuser -u postgres -- test -w "$dir" 2>/dev/null; then
    echo "/var/tmp/qm-pg-$(printf '%s' "$(cd "$dir" && pwd -P)" | md5sum | cut -c1-16)"
  else
    echo "$dir"
  fi
}

case "$cmd" in
start)
  mkdir -p "$dir"
  root_user && chown postgres:postgres "$dir"
  pgdir=$(cluster_folder)
  if [ "$pgdir" != "$dir" ]; then
    install -d -m 0700 -o postgres -g postgres "$pgdir"
    echo "postgresql: the postgres user cannot enter $dir; the cluster lives in $pgdir"
  fi
  if [ ! -f "$pgdir/data/PG_VERSION" ]; then
    pw=$(as_pg mktemp "$pgdir/pw.XXXXXX")
    echo postgres | as_pg tee "$pw" >/dev/null
    as_pg "$bin/initdb" -D "$pgdir/data" -A scram-sha-256 -U postgres --pwfile="$pw" >/dev/null
    rm -f "$pw"
  fi
  if ! as_pg "$bin/pg_ctl" -D "$pgdir/data" status >/dev/null 2>&1; then
    as_pg "$bin/pg_ctl" -D "$pgdir/data" -l "$pgdir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$pgdir -c fsync=${QM_PG_FSYNC:-off}" start >/dev/null
  fi
  export PGPASSWORD=postgres
  psql_() { psql -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1 -qAt "$@"; }
  psql_ -d postgres -c "SELECT 1 FROM pg_roles WHERE rolname='qmtest'" | grep -q 1 ||
    psql_ -d postgres -c "CREATE ROLE qmtest LOGIN PASSWORD 'qmtest' CREATEDB"
  # A role with no right of its own: tests grant it what they need (reading a table only).
  psql_ -d postgres -c "SELECT 1 FROM pg_roles WHERE rolname='qmreader'" | grep -q 1 ||
    psql_ -d postgres -c "CREATE ROLE qmreader LOGIN PASSWORD 'qmreader'"
  psql_ -d postgres -c "SELECT 1 FROM pg_database WHERE datname='reports'" | grep -q 1 ||
    psql_ -d postgres -c "CREATE DATABASE reports OWNER qmtest"
  printf 'QM_PG_HOST=127.0.0.1\nQM_PG_PORT=%s\nQM_PG_USER=qmtest\nQM_PG_PASSWORD=qmtest\nQM_PG_DATABASE=reports\n' "$port" > "$dir/env"
  echo "postgresql listening on 127.0.0.1:$port"
  ;;
stop)
  [ -d "$dir" ] || exit 0
  pgdir=$(cluster_folder)
  if [ -f "$pgdir/data/PG_VERSION" ] || as_pg test -f "$pgdir/data/PG_VERSION"; then
    as_pg "$bin/pg_ctl" -D "$pgdir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  ;;
*) echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2 ;;
esac
