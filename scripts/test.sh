#!/usr/bin/env bash
# Builds and runs every test: the plain build (unit, HTTP, database and browser tests), the
# ASan+UBSan build, the TSan build of the concurrent tests, and each fuzz target for a bounded time.
# Usage: scripts/test.sh [--quick]   (--quick: the plain build only)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${QM_FUZZ_SECONDS:-60}
summary=$(mktemp)
# Every test, fuzz run and tool the run starts keeps its temporary files in one fresh folder (TMPDIR and
# what other tools read instead: GoogleTest's TEST_TMPDIR; node, Chromium, Qt and PostgreSQL's clients
# honour TMPDIR), so that what the run leaves behind is told apart from what others on the machine make.
# The run fails when anything is left in it at the end.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-test-run-XXXXXX")
# Open as /tmp is: tests run parts of themselves as other users (the service user's hives).
chmod 1777 "$run_tmp"
trap 'rm -f "$summary"; rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp TEST_TMPDIR=$run_tmp
# Qt makes its runtime folder in the temporary folder when XDG_RUNTIME_DIR is not set: a folder of the
# build's own instead, private as Qt wants it.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$root/build/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
fi

# The tests, the fuzz runs and what they start find their home folder (and with it the registry's default
# root, Qt's and Chromium's settings) in the run's folder too, so that a store written to a default place
# is left behind where the check below sees it. The builds keep the user's home: ccache's settings and
# cache are there. Caches the tests' programs fill (fonts, Chromium's) go to a folder of the build's own.
in_run_home() {
  mkdir -p "$root/build/test-cache"
  HOME=$run_tmp XDG_DATA_HOME=$run_tmp XDG_CONFIG_HOME=$run_tmp XDG_CACHE_HOME=$root/build/test-cache \
    QM_REGISTRY_ROOT=$run_tmp/registry "$@"
}
# The registry's machine-wide store (root's default place) as it was before the tests: a test that writes
# it, instead of a store of its own, fails the run as a file left in the run's folder does.
machine_store=/var/lib/quelmar/registry
store_state() { find "$machine_store" -printf '%p %s %T@\n' 2>/dev/null | sort || true; }
store_before=$(store_state)
# Files a tree's tests wrote into the build tree (a log or a journal in bin/logs, say), which belong in the
# run's folder. What the tree keeps for its tests on purpose is left out: ctest's records and the lists of
# tests GoogleTest finds at each run, the private PostgreSQL's data folder (pg/, scripts/pg.sh) and the
# window tests' screenshots (screenshots/).
tree_changes() { # dir, stamp
  local tree=$root/build/$1
  find "$tree" -newer "$2" -type f ! -path "$tree/Testing/*" ! -path "$tree/pg/*" ! -path "$tree/screenshots/*" \
    ! -name ctest.log ! -name '*_tests.cmake' 2>/dev/null | sed "s|^$root/||" || true
}

# Where ccache is installed, the trees share its cache (a rebuild of an unchanged tree costs little).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Every tree links with lld (scripts/setup.sh installs it), quicker than the default linker; the sanitizer
# and fuzz trees keep line tables only as debug information (QM_DEBUG_INFO=lines), quicker to compile
# and link, and their reports still name function, file and line (cmake/Quelmar.cmake).
configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "${launcher[@]}" -DQM_LINKER=lld "$@" >/dev/null
}

# The output ctest printed for one failed test: from its result line to the next test's line.
test_block() { # ctest output, test name
  echo "$1" | awk -v n="$2" '
    index($0, "Test ") && index($0, ": " n " ") && /\*\*\*(Failed|Exception|Timeout)/ { on = 1; print; next }
    on && (/^ *[0-9]+\/[0-9]+ Test / || /^ +Start +[0-9]+: / || /tests passed, [0-9]+ tests? failed/) { on = 0 }
    on { print }'
}
# The names of the tests ctest lists as failed.
failed_tests() { # ctest output
  echo "$1" | sed -n '/The following tests FAILED:/,$p' |
    sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \([^)]*\)$/\1/p'
}
# Whether a test's output shows LeakSanitizer's tracer dying and no report of a sanitizer's.
tracer_crash_only() { # output
  echo "$1" | grep -q 'Tracer caught signal' &&
    echo "$1" | grep -q 'LeakSanitizer has encountered a fatal error' &&
    ! echo "$1" | grep -qE 'ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:'
}

# LeakSanitizer's own stop-the-world tracer now and then dies at a process's exit ("Tracer caught
# signal"), in the test or in a program the test started (which then exits with 1), before any leak is
# looked for: the sanitizer failing, not the code. Such a test runs once more, on its own, leak check and
# all; it counts as passed if that run passes. Where the tracer dies again (once it does in a process, it
# tends to in the next), the test runs a third time without the leak check, address and undefined-
# behaviour checks on, and counts as passed if that run passes; the run's output names those tests. Any
# other failure, a leak report or a sanitizer's error among them, stands.
tracer_retries() { # dir, ctest output; prints the names of the tests whose rerun passed
  local dir=$1 out=$2 name again
  while read -r name; do
    [ -n "$name" ] || continue
    tracer_crash_only "$(test_block "$out" "$name")" || continue
    again=$(cd "$root/build/$dir" && in_run_home ctest --output-on-failure --timeout 600 -R "^${name}\$" 2>&1) && {
      echo "$name"
      continue
    }
    tracer_crash_only "$again" || continue
    if (cd "$root/build/$dir" && ASAN_OPTIONS=detect_leaks=0 in_run_home ctest --output-on-failure --timeout 600 \
      -R "^${name}\$" >/dev/null 2>&1); then
      echo "$name"
      echo "$name: LeakSanitizer's tracer died in two runs; passed a third run without the leak check" >&2
    fi
  done < <(failed_tests "$out")
}

started=$SECONDS
section() { echo "== $* (at $((SECONDS - started)) s)"; }

run_ctest() { # dir, label description, ctest args...
  local dir=$1 what=$2; shift 2
  section "ctest: $what"
  local out rc=0
  local stamp=$root/build/.ctest-stamp-$dir
  touch "$stamp"
  out=$(cd "$root/build/$dir" && in_run_home ctest -j"$jobs" --output-on-failure --timeout 600 "$@" 2>&1) || rc=$?
  echo "$out" > "$root/build/$dir/ctest.log"
  local changed
  changed=$(tree_changes "$dir" "$stamp")
  rm -f "$stamp"
  if [ -n "$changed" ]; then
    echo "build tree changed by the tests of $what ($(echo "$changed" | wc -l) files):"
    echo "$changed" | head -n 40 | sed 's/^/  /'
    echo "0 1" >> "$summary"; status=1
  fi
  # ctest exits 0 when its selection matches no test: a tree or a label that ran nothing has failed.
  if echo "$out" | grep -q 'No tests were found'; then
    echo "$out" | tail -n 20
    echo "ctest: $what ran no test"
    echo "0 1" >> "$summary"
    return 1
  fi
  ran_trees+=("$dir")
  local retried=""
  if [ $rc -ne 0 ] && [ "$dir" = asan ]; then
    retried=$(tracer_retries "$dir" "$out")
    retried_tests+=$(echo "$retried" | sed "s|^|$dir:|")$'\n'
    if [ -n "$retried" ]; then
      echo "passed when run again after LeakSanitizer's tracer crashed at exit:"
      echo "$retried" | sed 's/^/  /'
    fi
  fi
  # A failed test's own output, which ctest prints amid the others', comes first.
  if [ $rc -ne 0 ]; then
    echo "$out" | grep -E -A 40 '(\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout|  Failed  )' | head -n 200 || true
  fi
  echo "$out" | tail -n 60
  local line
  line=$(echo "$out" | grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n 1 || true)
  if [ -n "$line" ]; then
    local failed total
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
    local again=0
    [ -n "$retried" ] && again=$(echo "$retried" | wc -l)
    failed=$((failed - again))
    echo "$((total - failed)) $failed" >> "$summary"
    [ "$failed" -eq 0 ] && rc=0
  elif [ $rc -ne 0 ]; then
    echo "0 1" >> "$summary"
  fi
  return $rc
}

status=0
ran_trees=() retried_tests=""

# One house format: every C and C++ file is laid out as .clang-format says (scripts/format.sh applies it).
section "format"
if bash scripts/format.sh --check; then echo "1 0" >> "$summary"; else echo "0 1" >> "$summary"; status=1; fi
# The plain tree is the demo's too (scripts/demo.sh builds part of it with the same build type).
configure release -DCMAKE_BUILD_TYPE=Release -DQM_REQUIRE_NODE=ON
section "build: release"
cmake --build build/release -j"$jobs"
run_ctest release "plain build" || status=1

if [ "${1:-}" != "--quick" ]; then
  configure asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=address,undefined -DQM_BENCH=OFF -DQM_DEBUG_INFO=lines
  section "build: asan"
  cmake --build build/asan -j"$jobs"
  # The leak check leaves the dynamic TLS of libraries loaded at run time unscanned: its record of those
  # blocks guesses at glibc's layout, and a wrong guess (a block 12 GB long at address 0x100a, seen in a
  # program that loads the detection component at run time) kills its tracer at exit. Scanning fewer
  # places as roots can only report more leaks, never fewer.
  ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest asan "ASan and UBSan" -LE 'browser|load' || status=1

  configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=thread -DQM_BENCH=OFF \
    -DQM_DEBUG_INFO=lines
  # The thread-sanitizer tree builds the concurrent tests and what they start, nothing else.
  section "build: tsan"
  cmake --build build/tsan -j"$jobs" --target qm_concurrent_tests
  # The suppressions name what the sanitizer cannot see: the loader's own locks (see the file).
  TSAN_OPTIONS="halt_on_error=1 suppressions=$root/platform/web/tests/tsan.supp" run_ctest tsan "TSan (concurrent tests)" -L concurrent || status=1

  # The lock annotations, in every source that reaches them (libraries, tests, tools): clang checks
  # the plain tree's compile commands without compiling (-fsyntax-only -Wthread-safety, as errors).
  section "thread safety"
  if python3 scripts/check_thread_safety.py --root "$root" --commands build/release/compile_commands.json \
    --jobs "$jobs"; then echo "1 0" >> "$summary"; else echo "0 1" >> "$summary"; status=1; fi

  # The fuzz tree is clang's; it checks the lock annotations of what it builds as well.
  CC=clang CXX=clang++ configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON \
    -DQM_SANITIZE=address,undefined -DQM_BENCH=OFF -DQM_THREAD_SAFETY=ON -DQM_DEBUG_INFO=lines
  fuzz_targets=$(cut -d'|' -f1 build/fuzz/fuzz_targets.txt | tr '\n' ' ')
  # The round-trip test of random documents at length (the plain run makes 500) uses one core, so it
  # runs beside the fuzz tree's build, which it slows by less than its own length; the fuzz runs start
  # once it has ended, so they have the cores to themselves.
  section "round trip: 10000 random documents (beside the fuzz build)"
  QM_ROUNDTRIP_DOCUMENTS=10000 in_run_home "$root/build/release/bin/ovdoc_test" --gtest_filter='DocumentRoundTrip.*' \
    >"$root/build/fuzz/roundtrip.log" 2>&1 &
  roundtrip_pid=$!
  # shellcheck disable=SC2086
  section "build: fuzz"
  cmake --build build/fuzz -j"$jobs" --target $fuzz_targets
  roundtrip_ok=1
  wait "$roundtrip_pid" || roundtrip_ok=0
  section "fuzz runs"
  # The fuzz targets run side by side, each for a bounded time from a copy of its corpus.
  fuzz_pass=0; fuzz_fail=0
  declare -A fuzz_pids=()
  while IFS='|' read -r target corpus; do
    [ -n "$target" ] || continue
    echo "== fuzz: $target for ${fuzz_seconds}s"
    work=$(mktemp -d)
    [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    ( in_run_home "$root/build/fuzz/bin/$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$root/build/fuzz/$target-" \
        "$work" </dev/null >"$root/build/fuzz/$target.log" 2>&1; rc=$?; rm -rf "$work"; exit $rc ) &
    fuzz_pids[$target]=$!
  done < build/fuzz/fuzz_targets.txt
  for target in "${!fuzz_pids[@]}"; do
    if wait "${fuzz_pids[$target]}"; then
      fuzz_pass=$((fuzz_pass + 1))
    else
      echo "== fuzz: $target FAILED"; tail -n 40 "$root/build/fuzz/$target.log"
      fuzz_fail=$((fuzz_fail + 1)); status=1
    fi
  done
  if [ $((fuzz_pass + fuzz_fail)) -eq 0 ]; then
    echo "== fuzz: build/fuzz/fuzz_targets.txt lists no target; nothing was fuzzed"
    fuzz_fail=1; status=1
  fi
  echo "$fuzz_pass $fuzz_fail" >> "$summary"
  if [ $roundtrip_ok -eq 1 ]; then
    echo "== round trip: passed"
    echo "1 0" >> "$summary"
  else
    echo "== round trip FAILED"; tail -n 40 "$root/build/fuzz/roundtrip.log"
    echo "0 1" >> "$summary"; status=1
  fi
fi

# The temporary folder must be as the run found it: empty.
section "temporary folder"
left=$(ls -A "$run_tmp")
if [ -z "$left" ]; then
  echo "nothing left behind"
  echo "1 0" >> "$summary"
else
  echo "left behind in the temporary folder by the tests ($(echo "$left" | wc -l) entries):"
  echo "$left" | head -n 100 | sed 's/^/  /'
  echo "0 1" >> "$summary"; status=1
fi

section "machine-wide registry store"
if [ "$(store_state)" = "$store_before" ]; then
  echo "$machine_store: unchanged"
  echo "1 0" >> "$summary"
else
  echo "$machine_store was changed by the tests (a test wrote the default store, not one of its own):"
  diff <(echo "$store_before") <(store_state) | head -n 20 | sed 's/^/  /'
  echo "0 1" >> "$summary"; status=1
fi

passed=0; failed=0
while read -r p f; do passed=$((passed + p)); failed=$((failed + f)); done < "$summary"
echo "$passed passed, $failed failed"

# Last, where a reader of the run's end sees it: why each failed test failed, in a few lines (its
# assertions that failed, a sanitizer's report, a timeout), the whole of it being in build/<tree>/ctest.log.
for dir in "${ran_trees[@]}"; do
  log="$root/build/$dir/ctest.log"
  out=$(cat "$log")
  while read -r name; do
    [ -n "$name" ] || continue
    grep -qxF "$dir:$name" <<<"$retried_tests" && continue
    block=$(test_block "$out" "$name")
    echo "-- failed in build/$dir: $name"
    why=$(echo "$block" | grep -E -A 7 ': Failure$|ERROR: [A-Za-z]+Sanitizer|runtime error:|WhenModal:|\*\*\*Timeout' |
      head -n 30 || true)
    if [ -n "$why" ]; then echo "$why"; else echo "$block" | tail -n 12; fi
  done < <(failed_tests "$out")
done
exit $status
