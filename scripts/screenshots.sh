#!/usr/bin/env bash
# Refreshes the demo home page's screenshots in docs/screenshots (1280 and 390 pixels wide) by running
# the browser walk test with QM_SCREENSHOT_DIR set. Builds what the demo needs first.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target \
  qmweb qm_page_engine qmreg qmregsvr quelmarsvr QuelmarVRWS maindefs speeddata qmspeedfiles
[ -d tests/browser/node_modules ] || (cd tests/browser && npm install --no-audit --no-fund --silent)
cd tests/browser
QM_SOURCE_DIR=$root QM_BINARY_DIR=$root/build/release QM_SCREENSHOT_DIR=$root/docs/screenshots \
  node --test walk.test.mjs
echo "screenshots: $root/docs/screenshots/home-1280.png, home-390.png"
