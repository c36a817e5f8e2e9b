#!/usr/bin/env bash
# Builds what the demo needs and serves the demo site on a loopback port: the detection component
# registered in a private registry store, the shipped definitions, and the reports service writing
# beacons into a fresh embedded reports database.
#   scripts/demo.sh [PORT]   PORT defaults to 8080 (or $QM_DEMO_PORT); 0 picks a free port.
#   scripts/demo.sh --build-only   only installs and builds what the demo needs.
# The last line printed is the site's address; Ctrl+C stops the host.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_only=false
if [ "${1:-}" = --build-only ]; then build_only=true; shift; fi
port=${1:-${QM_DEMO_PORT:-8080}}
case $port in
  '' | *[!0-9]*) echo "usage: scripts/demo.sh [PORT]   (0 picks a free port)" >&2; exit 2 ;;
esac
bash scripts/setup.sh

# Only the demo's own targets: the component, the reports service, the host with its page engine, the
# registry tools and the data files (made by the editor's build tool, so the editor's library and the
# object database are built too). Tests and benchmarks are left for scripts/test.sh, which builds the
# same tree with the same build type: running one after the other rebuilds nothing the first has built.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Configured exactly as scripts/test.sh configures it (the same linker and options), so neither relinks.
# Only a tree not configured so yet is configured: a configured tree regenerates itself when a
# CMakeLists.txt changes (cmake --build does), and configuring again costs seconds at every start.
cache=$root/build/release/CMakeCache.txt
if ! { [ -f "$root/build/release/build.ninja" ] && grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" &&
       grep -qx 'QM_LINKER:STRING=lld' "$cache" && grep -qE '^QM_REQUIRE_NODE:[A-Z]+=ON$' "$cache"; }; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" -DQM_LINKER=lld \
    -DQM_REQUIRE_NODE=ON >/dev/null
fi
cmake --build "$root/build/release" -j"$(nproc)" --target \
  qmweb qm_page_engine qmreg qmregsvr quelmarsvr QuelmarVRWS qm_demo_rows maindefs speeddata qmspeedfiles
bin=$root/build/release/bin
$build_only && exit 0

demo=$root/build/demo
# One demo at a time: a second run would delete the running one's folder.
if [ -f "$root/build/demo.pid" ] && kill -0 "$(cat "$root/build/demo.pid")" 2>/dev/null; then
  echo "demo: already running (process $(cat "$root/build/demo.pid")); stop it with Ctrl+C first" >&2
  exit 1
fi
if [ "$port" != 0 ] && ! python3 -c 'import socket,sys; s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1])))' \
    "$port" 2>/dev/null; then
  echo "demo: port $port is in use; choose another, or 0 for a free one" >&2
  exit 1
fi
echo $$ >"$root/build/demo.pid"
rm -rf "$demo"
mkdir -p "$demo/registry" "$demo/install/reports" "$demo/install/logs"
export QM_REGISTRY_ROOT=$demo/registry
cp "$bin/maindefs.bdd" "$bin/vanto_sp.dat" "$bin/vanto_bb.dat" "$demo/install/"
# The site is served from a copy, beside the probe images of the speed tests that the build makes.
cp -r "$root/data/site" "$demo/site"
"$bin/qmspeedfiles" --probes "$demo/site/speed/files" >/dev/null

config='HKLM\SOFTWARE\Quelmar\Browser Editor\1.0'
"$bin/qmregsvr" -s "$bin/libquelmarsvr.so"
"$bin/qmreg" set "$config" basedir "$demo/install" >/dev/null
"$bin/qmreg" set "$config\\options" vrwsProviderType -t REG_DWORD 1 >/dev/null
"$bin/qmreg" set "$config\\options" vrwsMDBPath "$demo/install/reports/VNReports.db" >/dev/null
"$bin/qmreg" set "$config\\options" vrwsLogFilePath "$demo/install/logs" >/dev/null
# The properties each visit's row keeps (the browser tests read this list from here).
"$bin/qmreg" set "$config\\options" rptProperties \
  "Browser, Majorver, Minorver, Platform, OSDetails, JavaScript, Frames, CookiesEnabled, Crawler, MobileDevice, IPAddr, Language" >/dev/null
"$bin/qmreg" set "$config\\options" logFile "$demo/install/logs/browsers.out" >/dev/null

# The host prints the address it listens on (with port 0, the port it picked); the reports address
# names that host, and the component reads it when the first page creates it. The speed page takes
# uploads up to the largest size its options allow (10,000,000 bytes).
# The host serves the sites of its configuration file (the editor's Reporting Options tab browses
# and changes it); the site's root may run the reports service and the demo's rows library, which lie
# in it as the editor deploys them.
log=$demo/qmweb.log
cp "$bin/libQuelmarVRWS.so" "$demo/site/QuelmarVRWS.dll"
cp "$bin/libqm_demo_rows.so" "$demo/site/demorows.dll"
cat >"$demo/install/qmweb.conf" <<CONF
[site 1]
comment = Default Web Site
address = 127.0.0.1
port = $port
root = $demo/site
extensions / = QuelmarVRWS.dll, demorows.dll
CONF
"$bin/qmweb" --config "$demo/install/qmweb.conf" --max-body-at /speed/=10000000 >"$log" 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null; wait "$host" 2>/dev/null; rm -f "$root/build/demo.pid"; echo; echo "demo: stopped"' INT TERM
url=
for _ in $(seq 200); do
  url=$(sed -n 's|.*listening on \(http://[^ ]*\).*|\1|p' "$log" | head -n1)
  [ -n "$url" ] && break
  if ! kill -0 "$host" 2>/dev/null; then
    cat "$log" >&2
    echo "demo: the web host did not start (is port $port in use? try scripts/demo.sh 0)" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$url" ] || { cat "$log" >&2; echo "demo: the web host did not report its address" >&2; kill "$host"; exit 1; }
case $url in */) ;; *) url=$url/ ;; esac
"$bin/qmreg" set "$config\\options" vrwsURL "$url" >/dev/null

echo "demo: registry store $QM_REGISTRY_ROOT, reports database $demo/install/reports/VNReports.db, host log $log"
echo "demo: serving $url   (press Ctrl+C to stop)"
wait "$host"
