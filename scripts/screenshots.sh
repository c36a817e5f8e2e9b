#!/usr/bin/env bash
# Refreshes the demo home page's screenshots in docs/screenshots (1280 and 390 pixels wide) by running
# the browser walk test with QM_SCREENSHOT_DIR set. Installs and builds what the demo needs first.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/demo.sh --build-only
cd tests/browser
QM_SOURCE_DIR=$root QM_BINARY_DIR=$root/build/release QM_SCREENSHOT_DIR=$root/docs/screenshots \
  node --test walk.test.mjs
echo "screenshots: $root/docs/screenshots/home-1280.png, home-390.png"
