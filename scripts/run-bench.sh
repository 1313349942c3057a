#!/usr/bin/env bash
# Runs every benchmark built into build/bench/.
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "make bench: no benchmarks yet."
