#!/usr/bin/env bash
# Builds everything and serves the demo site on a loopback port: the detection component registered in a
# private registry store, the shipped definitions, and the reports service writing beacons into a fresh
# embedded reports database. Usage: scripts/demo.sh [PORT]   (default 8080; 0 picks a free port)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=${1:-${QM_DEMO_PORT:-8080}}
bash scripts/setup.sh

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j"$(nproc)"
bin=$root/build/release/bin

demo=$root/build/demo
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
"$bin/qmreg" set "$config\\options" vrwsMDBPath "$demo/install/reports/VNReports.mdb" >/dev/null
"$bin/qmreg" set "$config\\options" vrwsLogFilePath "$demo/install/logs" >/dev/null
"$bin/qmreg" set "$config\\options" rptProperties \
  "Browser, Majorver, Minorver, Platform, OSDetails, JavaScript, Frames, CookiesEnabled, Crawler, MobileDevice" >/dev/null
"$bin/qmreg" set "$config\\options" logFile "$demo/install/logs/browsers.out" >/dev/null

# The reports address names this host; with port 0 it is known only once the host listens, so pick one.
if [ "$port" = 0 ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
"$bin/qmreg" set "$config\\options" vrwsURL "http://127.0.0.1:$port/" >/dev/null

echo "demo: registry store in $QM_REGISTRY_ROOT, reports database $demo/install/reports/VNReports.db"
exec "$bin/qmweb" --root "$demo/site" --bind 127.0.0.1 --port "$port" \
  --ext "quelmarVRWS.dll=$bin/libQuelmarVRWS.so"
