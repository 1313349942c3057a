#!/usr/bin/env bash
# Builds the fuzz targets with clang (build folder of their own) and runs them.
#   run-fuzz.sh fuzz  [TARGET...]   each target FUZZ_SECONDS (default 180) over a copy of its corpus
#   run-fuzz.sh check [TARGET...]   each target over its corpus plus CHECK_SECONDS (default 10); quiet on success
# FUZZ_BUILD (default build-fuzz), FUZZ_JOBS (default 1): the build. New inputs
# found by `fuzz` stay in FUZZ_BUILD/corpus/<target> (copy the good ones into
# tests/fuzz/corpus by hand); a crashing input lands in FUZZ_BUILD/findings/.
set -uo pipefail

mode=${1:-}
shift || true
case "$mode" in fuzz | check) ;; *)
  echo "usage: $0 fuzz|check [TARGET...]" >&2
  exit 2
  ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}
seconds=${FUZZ_SECONDS:-180}
[ "$mode" = check ] && seconds=${CHECK_SECONDS:-10}

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

log=$(mktemp)
# The targets' scratch files (in memory when /dev/shm is there), gone even after a crash.
export MIREL_FUZZ_SCRATCH
MIREL_FUZZ_SCRATCH=$(mktemp -d -p /dev/shm mirel-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$log" "$MIREL_FUZZ_SCRATCH"' EXIT
# Configure once; rebuild only what changed.
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! CC=clang CXX=clang++ nice -n 10 cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: configuring $build failed" >&2
    exit 1
  fi
fi
if ! nice -n 10 cmake --build "$build" -j"$jobs" >"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz: building the fuzz targets failed" >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^$' "$build/targets.txt")
fi

mkdir -p "$build/findings"
failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz_$t"
  seeds="$here/corpus/$t"
  if [ ! -x "$bin" ]; then
    echo "fuzz: no target $t" >&2
    failed+=("$t")
    continue
  fi
  mkdir -p "$seeds"
  # The first folder takes what the run finds; the kept corpus is only read.
  if [ "$mode" = fuzz ]; then
    work="$build/corpus/$t"
    mkdir -p "$work"
  else
    work=$(mktemp -d)
  fi
  opts=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=8192
        -artifact_prefix="$build/findings/$t-" -print_final_stats=1)
  [ -f "$here/dict/$t.dict" ] && opts+=(-dict="$here/dict/$t.dict")
  # The check walks the same mutations every time, so CI does not pass or fail by luck.
  [ "$mode" = check ] && opts+=(-seed=1)
  start=$(date +%s)
  if nice -n 10 "$bin" "${opts[@]}" "$work" "$seeds" >"$log" 2>&1; then
    if [ "$mode" = fuzz ]; then
      execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
      cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
      echo "fuzz_$t: $(( $(date +%s) - start )) s, ${execs:-?} runs, $cov, corpus $(ls "$work" | wc -l) + $(ls "$seeds" | wc -l) files, no finding"
    fi
  else
    failed+=("$t")
    echo "=== fuzz_$t: FINDING (inputs in $build/findings/) ===" >&2
    grep -v '^#\|^INFO:\|^Loaded\|^MERGE' "$log" | head -60 >&2
  fi
  [ "$mode" = check ] && rm -rf "$work"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings or failures in: ${failed[*]}" >&2
  exit 1
fi
exit 0
