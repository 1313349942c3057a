#!/usr/bin/env bash
# Benchmarks: each compares our code with the reference tool doing the same
# job on the same input, timed by hyperfine, and prints the ratio ours/tool.
# Fixtures are generated once into $build/bench-data.
set -euo pipefail
# Usage: run-bench.sh [BUILD] [SECTION...]   sections: ts meters encode seek recorder (default: all)
build=${1:-build}
shift || true
sections=${*:-ts meters encode seek recorder}
want() { [[ " $sections " == *" $1 "* ]]; }
bench="$(realpath "$build")/bench"
data="$(realpath "$build")/bench-data"
mkdir -p "$data"

# seconds of a command from hyperfine's JSON export: "mean" (wall) or "cpu" (user + system)
secs() {
  python3 -c 'import json,sys
r = json.load(open(sys.argv[1]))["results"][0]
print(r["mean"] if sys.argv[2] == "mean" else r["user"] + r["system"])' "$1" "$2"
}

compare() { # name what(mean|cpu) ours tool [runs] [warmup]
  local name=$1 what=$2 ours=$3 tool=$4 runs=${5:-${RUNS:-5}} warm=${6:-1}
  local slug
  slug=$(echo "$name" | tr -c 'A-Za-z0-9\n' '_')
  hyperfine -N --warmup "$warm" --runs "$runs" --export-json "$data/$slug.ours.json" "$ours" >/dev/null
  hyperfine -N --warmup "$warm" --runs "$runs" --export-json "$data/$slug.tool.json" "$tool" >/dev/null
  local a b
  a=$(secs "$data/$slug.ours.json" "$what")
  b=$(secs "$data/$slug.tool.json" "$what")
  python3 -c "import sys; a,b=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]:32s} ours {a:8.3f} s   tool {b:8.3f} s   ratio {a/b:6.3f}')" "$name ($what)" "$a" "$b"
}

# An hour of programme-like audio (tones, a sweep, noise) as 128 kbit/s MP3.
if { want ts || want seek; } && [ ! -s "$data/hour.mp3" ]; then
  echo "generating one hour of MP3 (once)..."
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*(220+200*sin(2*PI*t/7))*t)+0.05*random(0)|0.3*sin(2*PI*330*t)*abs(sin(2*PI*t/3)):s=44100:d=3600" \
    -c:a libmp3lame -b:a 128k "$data/hour.mp3"
fi

if want ts; then
echo "== transport-stream packetiser: one hour of 128 kbit/s MP3 (goal: ratio <= 0.2)"
compare ts_packetise_mp3 mean \
  "$bench/bench_ts_packetise 4 $data/hour.mp3 /dev/null" \
  "ffmpeg -v error -y -f mp3 -i $data/hour.mp3 -c copy -f mpegts /dev/null"
fi

if want meters; then
echo "== level meter and spectrum: cost of one update"
"$bench/bench_meters"
fi

# An hour of programme-like 44.1 kHz stereo PCM for the encoders and the recorder.
if { want encode || want recorder; } && [ ! -s "$data/hour.wav" ]; then
  echo "generating one hour of PCM (once)..."
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*(220+200*sin(2*PI*t/7))*t)*(0.6+0.4*sin(2*PI*t/2.3))+0.05*random(0)|0.3*sin(2*PI*330*t)*abs(sin(2*PI*t/3))+0.05*random(1):s=44100:d=3600" \
    -c:a pcm_s16le "$data/hour.wav"
fi

if want encode; then
echo "== encoding one hour through host + plug-in vs the codec's own tool, CPU seconds (goal: ratio <= 1.10)"
E="$bench/bench_encode_file"
W="$data/hour.wav"
O="$data/enc"
R=${ENC_RUNS:-1}
compare "MP3 128 kbit/s (Id 380)" cpu "$E 380 $W $O.mp3" "lame --quiet -b 128 -m j $W $O-tool.mp3" "$R" 0
compare "OGG 128 kbit/s (Id 165)" cpu "$E 165 $W $O.ogg" "oggenc -Q -q 4 $W -o $O-tool.ogg" "$R" 0
compare "MP2 256 kbit/s (Id 296)" cpu "$E 296 $W $O.mp2" "twolame --quiet -m s -b 256 $W $O-tool.mp2" "$R" 0
compare "AAC 64 kbit/s (Id 45)" cpu "$E 45 $W $O.aac" "ffmpeg -v error -y -i $W -c:a aac -b:a 64k -f adts $O-tool.aac" "$R" 0
compare "FLAC code 800 (Id 420)" cpu "$E 420 $W $O.flac" "flac -s -f -4 $W -o $O-tool.flac" "$R" 0
compare "WMA 128 kbit/s (Id 565)" cpu "$E 565 $W $O.wma" "ffmpeg -v error -y -i $W -c:a wmav2 -b:a 128k $O-tool.wma" "$R" 0
compare "WAV 16-bit stereo (Id 666)" cpu "$E 666 $W $O.wav" "ffmpeg -v error -y -i $W -c:a pcm_s16le $O-tool.wav" "$R" 0
# The lossless rows must give back exactly the input, or the figures above
# measured some other signal.
ref=$(ffmpeg -v error -i "$W" -f s16le - | md5sum)
for f in "$O.flac" "$O.wav"; do
  if [ "$(ffmpeg -v error -i "$f" -f s16le - | md5sum)" = "$ref" ]; then
    echo "  $(basename "$f") decodes back to the input"
  else
    echo "  FAILED: $(basename "$f") does not decode back to the input" >&2
    exit 1
  fi
done
fi

# Two 24-hour recordings: MP3 (the hour above, 24 times, with a frame-count header) and FLAC.
if want seek; then
if [ ! -s "$data/day.mp3" ]; then
  echo "building a 24-hour MP3 (once)..."
  for i in $(seq 24); do echo "file '$data/hour.mp3'"; done > "$data/day-list.txt"
  ffmpeg -v error -y -f concat -safe 0 -i "$data/day-list.txt" -c copy "$data/day.mp3"
fi
fi
if want seek && [ ! -s "$data/day.flac" ]; then
  echo "building a 24-hour FLAC (once, a few minutes)..."
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*t/9)):s=44100:d=86400" -ac 2 \
    -c:a flac -compression_level 0 "$data/day.flac"
fi

if want seek; then
echo "== 24-hour recordings: open, and the median of 100 random seeks (ours keeps the file open; the tools start each time; goal: ratio < 1.0)"
for f in day.mp3 day.flac; do
  read -r openMs seekMs hours < <("$bench/bench_open_seek" "$data/$f")
  hyperfine -N --warmup 1 --runs 10 --export-json "$data/$f.probe.json" "ffprobe -v error -show_entries format=duration $data/$f" >/dev/null
  probeMs=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"]*1000)' "$data/$f.probe.json")
  hyperfine -N --warmup 1 --runs 20 --export-json "$data/$f.seek.json" \
    -L at 1234,20000,41000,66000,80000 "ffmpeg -v error -ss {at} -i $data/$f -t 0.1 -f null -" >/dev/null
  seekTool=$(python3 -c 'import json,sys,statistics; print(statistics.median(r["median"] for r in json.load(open(sys.argv[1]))["results"])*1000)' "$data/$f.seek.json")
  python3 -c "import sys; f,o,p,s,t,h=sys.argv[1],*map(float,sys.argv[2:]); print(f'{f} ({h:.1f} h): open ours {o:.1f} ms / ffprobe {p:.1f} ms = {o/p:.3f};  seek ours {s:.2f} ms / ffmpeg -ss {t:.1f} ms = {s/t:.3f}')" \
    "$f" "$openMs" "$probeMs" "$seekMs" "$seekTool" "$hours"
done
fi

# The whole recorder: the hour of PCM replayed at full speed through the weekly
# plan of both channels (A: MP3 128 kbit/s, Id 380; B: FLAC code 800, Id 420),
# each cut into a new file every 10 minutes, against lame and flac encoding the
# same input one after the other. FLAC code 800 is compression level 4.
if want recorder; then
echo "== recorder: one hour to MP3 + FLAC in 10-minute files vs lame + flac (goals: CPU ratio <= 1.10, peak RSS < 100 MB)"
W="$data/hour.wav"
D="$data/rec"
R=${REC_RUNS:-3}
rec="$(realpath "$build")/bin/MirelRec"
rm -rf "$D"
mkdir -p "$D/set" "$D/out/a" "$D/out/b"
"$bench/mirel_make_plan" "$D/set/MirelRec.D01" 10
"$bench/mirel_make_plan" "$D/set/MirelRec.D02" 10
printf '%s\n' "[GENERAL]" "SHOW_COUNTER_ON_START=0" \
  "[RECORD_A]" "PATH=$D/out/a/" "OUT_PROP_ID=380" "AUTO_RECORD=1" \
  "[RECORD_B]" "PATH=$D/out/b/" "OUT_PROP_ID=420" "AUTO_RECORD=1" > "$D/set/MirelRec.ini"
# The recorder never overwrites a file, so every run starts with empty folders;
# /usr/bin/time appends each run's peak resident set (KB) to rss.txt.
hyperfine -N --runs "$R" --prepare "find $D/out -type f -delete" --export-json "$D/ours.json" \
  "/usr/bin/time -a -o $D/rss.txt -f %M $rec --headless --settings-dir $D/set --input-file $W --input-once --fast --clock '2026-01-05 00:00:00'" >/dev/null
nMp3=$(find "$D/out/a" -name '*.mp3' | wc -l)
nFlac=$(find "$D/out/b" -name '*.flac' | wc -l)
hyperfine -N --runs "$R" --export-json "$D/lame.json" "lame --quiet -b 128 -m j $W $D/tool.mp3" >/dev/null
hyperfine -N --runs "$R" --export-json "$D/flac.json" "flac -s -f -4 $W -o $D/tool.flac" >/dev/null
python3 -c '
import json, sys
d, nMp3, nFlac = sys.argv[1:]
def fig(name):
    r = json.load(open(f"{d}/{name}.json"))["results"][0]
    return r["user"] + r["system"], r["mean"]
oc, ow = fig("ours")
lc, lw = fig("lame")
fc, fw = fig("flac")
rss = max(int(l) for l in open(f"{d}/rss.txt") if l.strip().isdigit())
print("%-32s %8s %8s" % ("", "CPU s", "wall s"))
for name, c, w in (("MirelRec (MP3 + FLAC)", oc, ow), ("lame -b 128", lc, lw), ("flac -4", fc, fw),
                   ("lame + flac", lc + fc, lw + fw)):
    print(f"{name:32s} {c:8.2f} {w:8.2f}")
print("%-32s %8.3f %8.3f" % ("ratio ours/tools", oc / (lc + fc), ow / (lw + fw)))
print(f"MirelRec peak RSS {rss / 1024:.1f} MB; files of the last run: {nMp3} MP3, {nFlac} FLAC")
' "$D" "$nMp3" "$nFlac"
fi
