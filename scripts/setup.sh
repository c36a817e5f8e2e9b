#!/usr/bin/env bash
# Installs every system and npm package that building, running and testing the project needs.
# Idempotent: packages already present are left alone, so a second run costs a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git patch
  clang libclang-rt-14-dev clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libmicrohttpd-dev duktape-dev libpcre2-dev
  libsqlite3-dev sqlite3
  unixodbc unixodbc-dev odbc-postgresql tdsodbc libsqliteodbc
  postgresql postgresql-contrib
  chromium
  wrk nginx-light
  procps psmisc curl
  libgsf-bin libgsf-1-dev python3-olefile uuid-dev libffi-dev
  binutils-mingw-w64 icoutils python3-pefile
  graphviz
  locales
  qt6-base-dev qt6-qpa-plugins xvfb xauth fonts-dejavu-core libxtst-dev
  uap-core
  mono-xsp4 mono-mcs default-jdk-headless jetty9 libservlet-api-java libjsp-api-java
)

missing=()
# The machine image may carry its own Node.js with npm; Debian's nodejs and npm only where none is.
command -v npm >/dev/null 2>&1 || DEBIAN_PACKAGES+=(nodejs npm)
# One query for all packages: a query each costs seconds on a busy machine, at every start of the demo.
declare -A installed=()
while read -r name want _ state; do
  [ "$want $state" = "install installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null || true)
for p in "${DEBIAN_PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A Turkish locale, whose case rules for I and i differ from ASCII's: the text tests run product code
# under it to show that no locale-dependent character call is left.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi

# Browser tests drive Debian's chromium through playwright-core (no browser download).
if [ ! -d tests/browser/node_modules/playwright-core ]; then
  (cd tests/browser && npm install --no-audit --no-fund --silent)
fi

# The public user-agent corpora the detection tests measure the definitions against.
if [ ! -d data/tests/corpora/node_modules/crawler-user-agents ]; then
  (cd data/tests/corpora && npm install --no-audit --no-fund --silent)
fi
