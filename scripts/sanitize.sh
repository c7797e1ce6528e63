#!/usr/bin/env bash
# Builds the engine and its tests with a sanitizer in a build folder of their own and runs ctest
# there. Never part of scripts/test.sh: a whole extra build, and tests run several times slower.
#
#   scripts/sanitize.sh [address|thread] [ctest args…]     default: address, every test
#
#   address  build-asan/: GCC's -fsanitize=address,undefined, -fno-sanitize-recover=undefined
#            (LeakSanitizer included)
#   thread   build-tsan/: GCC's -fsanitize=thread
#
# Reports of code the engine does not own are suppressed by library or function name in
# scripts/sanitizers/ (each entry says why). Every report is also written under
# "$build/sanitizer-logs/" (one file per process), except UndefinedBehaviorSanitizer's, which go
# to the tests' output; the run ends with both counts and the engine frames the reports name.
# CORVANE_BUILD_JOBS and CORVANE_TEST_JOBS set the parallelism (default: every processor);
# CORVANE_SANITIZE_TARGETS="corvane agent_tests …" builds only those targets (for a run of some
# labels; the test binaries of the labels asked for must be among them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="address"
if [ $# -gt 0 ] && { [ "$1" = address ] || [ "$1" = thread ]; }; then kind="$1"; shift; fi
jobs="${CORVANE_BUILD_JOBS:-$(nproc)}"
test_jobs="${CORVANE_TEST_JOBS:-$jobs}"
supp="$root/scripts/sanitizers"

if [ "$kind" = address ]; then
  build="${CORVANE_ASAN_BUILD_DIR:-$root/build-asan}"
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
else
  build="${CORVANE_TSAN_BUILD_DIR:-$root/build-tsan}"
  flags="-fsanitize=thread -fno-omit-frame-pointer"
fi
logs="$build/sanitizer-logs"

prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DEPS_PREFIX="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs" ${CORVANE_SANITIZE_TARGETS:+--target $CORVANE_SANITIZE_TARGETS}

rm -rf "$logs"
mkdir -p "$logs"
if [ "$kind" = address ]; then
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:halt_on_error=1:log_path=$logs/asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$supp/leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
else
  # A report makes the process exit non-zero at its end (exit code 66), so its test fails.
  export TSAN_OPTIONS="suppressions=$supp/threads.supp:second_deadlock_stack=1:log_path=$logs/tsan${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
fi

cd "$build"
status=0
# Sanitized tests run several times slower: a longer per-test limit than scripts/test.sh's.
ctest --output-on-failure -j "$test_jobs" --timeout 900 "$@" || status=$?

reports=$(find "$logs" -type f | wc -l)
# Inside an AddressSanitizer build UndefinedBehaviorSanitizer writes its reports to the standard
# error whatever log_path says, so they are counted in ctest's record of the tests' output.
undefined=$(grep -c "runtime error:" "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true)
echo "sanitize ($kind): $reports report file(s) in $logs; ${undefined:-0} undefined-behaviour report(s) in the tests' output"
if [ "$reports" -gt 0 ] || [ "${undefined:-0}" -gt 0 ]; then
  # The frames in the engine's own code (or its tests) near the top of each report, most frequent
  # first.
  grep -h -A40 -E '^(WARNING|ERROR): (ThreadSanitizer|AddressSanitizer|LeakSanitizer)|runtime error:' "$logs"/* \
    "$build/Testing/Temporary/LastTest.log" 2>/dev/null |
    grep -oE '#[0-9]+ .* (/[^ ]*(engine|fuzz|bench)/[^ ]+)' | awk '{ print $NF }' | sort | uniq -c | sort -rn | head -40 || true
fi
exit "$status"
