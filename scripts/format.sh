#!/usr/bin/env bash
# Lays out every C and C++ file of the tree as .clang-format says.
# Usage: scripts/format.sh [--check]   (--check: change nothing, fail and name the files that differ)
# The check fails, never passes, when it cannot look: clang-format missing or failing, or no file to read.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format is not installed (scripts/setup.sh installs it); nothing was checked"
  exit 1
fi
files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' 2>/dev/null)
if [ ${#files[@]} -eq 0 ]; then
  echo "format: git lists no C or C++ file in $(pwd); nothing was checked"
  exit 1
fi
if [ "${1:-}" = "--check" ]; then
  rc=0
  out=$(printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" --dry-run --Werror 2>&1) || rc=$?
  differ=$(echo "$out" | grep -oE '^[^:]+:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u || true)
  if [ -n "$differ" ]; then
    echo "format: these files differ from .clang-format's layout (run scripts/format.sh):"
    echo "$differ"
    exit 1
  fi
  if [ $rc -ne 0 ]; then
    echo "format: $clang_format failed (exit $rc):"
    echo "$out" | head -n 20
    exit 1
  fi
  echo "format: the ${#files[@]} C and C++ files are laid out as .clang-format says"
else
  printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" -i
fi
