#!/usr/bin/env bash
# Benchmarks: each compares our code with the reference tool doing the same
# job on the same input, timed by hyperfine, and prints the ratio ours/tool.
# Fixtures are generated once into $build/bench-data.
set -euo pipefail
build=${1:-build}
bench="$build/bench"
data="$build/bench-data"
mkdir -p "$data"

# mean seconds of a command, from hyperfine's JSON export
mean() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"; }

compare() { # name ours tool
  local name=$1 ours=$2 tool=$3
  hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$data/$name.ours.json" "$ours" >/dev/null
  hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$data/$name.tool.json" "$tool" >/dev/null
  local a b
  a=$(mean "$data/$name.ours.json")
  b=$(mean "$data/$name.tool.json")
  python3 -c "import sys; a,b=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]:32s} ours {a:8.3f} s   tool {b:8.3f} s   ratio {a/b:6.3f}')" "$name" "$a" "$b"
}

# An hour of programme-like audio (tones, a sweep, noise) as 128 kbit/s MP3.
if [ ! -s "$data/hour.mp3" ]; then
  echo "generating one hour of MP3 (once)..."
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*(220+200*sin(2*PI*t/7))*t)+0.05*random(0)|0.3*sin(2*PI*330*t)*abs(sin(2*PI*t/3)):s=44100:d=3600" \
    -c:a libmp3lame -b:a 128k "$data/hour.mp3"
fi

echo "== transport-stream packetiser: one hour of 128 kbit/s MP3 (goal: ratio <= 0.2)"
compare ts_packetise_mp3 \
  "$bench/bench_ts_packetise 4 $data/hour.mp3 /dev/null" \
  "ffmpeg -v error -y -f mp3 -i $data/hour.mp3 -c copy -f mpegts /dev/null"

echo "== level meter and spectrum: cost of one update"
"$bench/bench_meters"
