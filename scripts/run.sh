#!/usr/bin/env bash
# Sets up and builds the release tree, then runs the main job.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" release

BIN="$ROOT/build/release/bin"
echo "Built in $BIN:"
(cd "$BIN" && ls -1 | grep -v '_test$' | sed 's/^/  /')
echo
echo "The stand-in host program does not exist yet; the driver's layers are"
echo "exercised by the test suite: scripts/test.sh"
