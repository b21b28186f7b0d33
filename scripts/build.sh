#!/usr/bin/env bash
# Configures (once) and builds one tree: release, asan, tsan or fuzz.
#   scripts/build.sh TREE [cmake --build arguments...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TREE="${1:?tree: release, asan, tsan or fuzz}"
shift || true
BUILD="$ROOT/build/$TREE"

case "$TREE" in
  release) ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    ARGS=(-DCMAKE_BUILD_TYPE=Debug "-DVEMO_SANITIZE=address;undefined" -DVEMO_BENCH=OFF) ;;
  tsan)    ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_SANITIZE=thread -DVEMO_BENCH=OFF) ;;
  fuzz)    ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_FUZZ=ON -DVEMO_BENCH=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown tree: $TREE" >&2; exit 2 ;;
esac

if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${ARGS[@]}" >/dev/null
fi
cmake --build "$BUILD" ${JOBS:+-j "$JOBS"} "$@"
