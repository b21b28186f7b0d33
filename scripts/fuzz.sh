#!/usr/bin/env bash
# Runs every fuzz target of the fuzz tree for a bounded time, in parallel,
# on a scratch copy of its seed corpus. Fails when any target finds a fault.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-20}"
BIN="$ROOT/build/fuzz/bin"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

shopt -s nullglob
pids=(); names=()
for target in "$BIN"/*_fuzz; do
  name="$(basename "$target")"
  mkdir -p "$WORK/$name"
  [[ -d "$ROOT/fuzz/corpus/$name" ]] && cp -r "$ROOT/fuzz/corpus/$name/." "$WORK/$name/"
  "$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$WORK/$name-" "$WORK/$name" >"$WORK/$name.log" 2>&1 &
  pids+=($!); names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: clean ($(grep -c . "$WORK/${names[$i]}.log") log lines)"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -50 "$WORK/${names[$i]}.log"; failed=1
  fi
done
echo "fuzz: ${#pids[@]} targets run for ${SECONDS_EACH}s each"
exit $failed
