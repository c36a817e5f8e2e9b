#!/usr/bin/env bash
# Builds the definition editor Vantora and starts it. On first use it prepares an installation folder
# with the shipped documents (maindefs.bdf with its data file and merge log, the template intmpl.bdf that
# File > New opens, the internal data document, the help pages) and a registry store holding the folder as "basedir" and the detection component's
# registration, which the hit tester creates by its ProgID; its first start runs the Setup Wizard.
# Later runs keep the folder and its changes.
#   scripts/editor.sh [FILE.bdf]   opens FILE.bdf (default: the folder's maindefs.bdf)
#   scripts/editor.sh --prepare    builds and prepares the folder only
#   scripts/editor.sh --reset      prepares the folder afresh (the folder's changes are lost), then starts
# The folder is $QM_EDITOR_HOME (default: build/editor); its registry store is $QM_REGISTRY_ROOT when
# that is set, else the folder's "registry".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
prepare_only=false
reset=false
case ${1:-} in
  --prepare) prepare_only=true; shift ;;
  --reset) reset=true; shift ;;
  -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

home=${QM_EDITOR_HOME:-$root/build/editor}
export QM_REGISTRY_ROOT=${QM_REGISTRY_ROOT:-$home/registry}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] && ! $prepare_only; then
  echo "editor: no display. Start it from a desktop session, or under a virtual one:" >&2
  echo "  xvfb-run -a -s '-screen 0 1280x800x24' scripts/editor.sh" >&2
  exit 1
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$root/build/release/build.ninja" ]; then
  bash scripts/setup.sh
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" -DQM_LINKER=lld \
    -DQM_REQUIRE_NODE=ON >/dev/null
fi
cmake --build "$root/build/release" -j"$(nproc)" --target Vantora maindefs qmreg qmregsvr quelmarsvr QuelmarVRWS
build=$root/build/release
bin=$build/bin

config='HKLM\SOFTWARE\Quelmar\Browser Editor\1.0'
if $reset; then rm -rf "$home"; fi
if [ ! -f "$home/intdata.dtl" ]; then
  echo "editor: preparing the installation folder $home"
  mkdir -p "$home" "$QM_REGISTRY_ROOT"
  cp "$build/data/maindefs.bdf" "$build/data/intmpl.bdf" "$build/data/intdata.dtl" "$bin/maindefs.bdd" "$home/"
  : >"$home/maindefs.mrg"
  rm -rf "$home/docs"
  cp -r "$build/docs" "$home/docs"
  # As an installer leaves it: the first start runs the Setup Wizard, which then opens maindefs.bdf.
  "$bin/qmreg" set "$config" firstRun -t REG_DWORD 1 >/dev/null
fi
# A folder prepared before the template was shipped gets it now; its other files stay as they are.
[ -f "$home/intmpl.bdf" ] || cp "$build/data/intmpl.bdf" "$home/"
# The registrations are written at every start: they name the build's files, which may have moved.
"$bin/qmreg" set "$config" basedir "$home/" >/dev/null
"$bin/qmregsvr" -s "$bin/libquelmarsvr.so" >/dev/null
# The reports service's library where the Reporting tab deploys it from, the build's own at every start.
mkdir -p "$home/vrws/x64"
cp "$bin/libQuelmarVRWS.so" "$home/vrws/x64/QuelmarVRWS.dll"
$prepare_only && { echo "editor: ready in $home (registry store $QM_REGISTRY_ROOT)"; exit 0; }

exec "$bin/Vantora" "${1:-$home/maindefs.bdf}"
