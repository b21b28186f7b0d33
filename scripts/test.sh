#!/usr/bin/env bash
# Sets up, builds and runs every test: the release tree, the address and
# undefined-behaviour sanitizer tree, the thread sanitizer tree (every test
# but a few listed exceptions) and the fuzz targets for a bounded time. Fails
# on any failure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"

bash "$ROOT/scripts/setup.sh"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run_ctest() {  # tree, extra ctest arguments
  local tree="$1"; shift
  echo "== $tree: tests"
  (cd "$ROOT/build/$tree" && ctest --output-on-failure -j "$JOBS" "$@")
}

echo "== release: build"
bash "$ROOT/scripts/build.sh" release
run_ctest release

echo "== asan: build"
bash "$ROOT/scripts/build.sh" asan
run_ctest asan

echo "== tsan: build"
bash "$ROOT/scripts/build.sh" tsan
# Every test but those labelled <folder>_notsan (see vemo_add_tests).
run_ctest tsan -LE notsan --no-tests=error

echo "== fuzz: build"
bash "$ROOT/scripts/build.sh" fuzz
bash "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS"
