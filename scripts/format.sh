#!/usr/bin/env bash
# Lays out every C and C++ file of the tree as .clang-format says.
# Usage: scripts/format.sh [--check]   (--check: change nothing, fail and name the files that differ)
set -euo pipefail
cd "$(dirname "$0")/.."
files() { git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'; }
if [ "${1:-}" = "--check" ]; then
  out=$(files | xargs -0 clang-format --dry-run 2>&1 | grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1 | sort -u || true)
  if [ -n "$out" ]; then
    echo "format: these files differ from .clang-format's layout (run scripts/format.sh):"
    echo "$out"
    exit 1
  fi
  echo "format: every C and C++ file is laid out as .clang-format says"
else
  files | xargs -0 clang-format -i
fi
