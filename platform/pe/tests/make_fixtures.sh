#!/usr/bin/env bash
# Builds the resource libraries the tests read, with the real tools: the pictures, icotool for the
# icon, windres for the resources and the mingw linker for resource-only libraries, in 64-bit (PE32+)
# and 32-bit (PE32) form. Usage: make_fixtures.sh <output folder>
# Makes <out>/locale.dll, locale32.dll, common.dll and common32.dll.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
python3 "$here/fixtures/images.py" "$out"
icotool -c -o "$out/app.ico" "$out/icon16.png" "$out/icon32.png"
for rc in locale common; do
  cp "$here/fixtures/$rc.rc" "$out/$rc.rc"
  for arch in x86_64:"" i686:32; do
    prefix=${arch%%:*}-w64-mingw32
    suffix=${arch#*:}
    # windres runs the C preprocessor; the host's cpp serves, as the files include nothing.
    (cd "$out" && "$prefix-windres" --preprocessor=cpp -O coff -o "$rc$suffix.o" "$rc.rc")
    "$prefix-ld" --dll -e 0 -o "$out/$rc$suffix.dll" "$out/$rc$suffix.o"
  done
done
