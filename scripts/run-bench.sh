#!/usr/bin/env bash
# Benchmarks: each compares our code with the reference tool doing the same
# job on the same input, timed by hyperfine, and prints the ratio ours/tool.
# Fixtures are generated once into $build/bench-data.
set -euo pipefail
# Usage: run-bench.sh [BUILD] [SECTION...]   sections: ts meters encode seek recorder save player stream web daylog archive (default: all)
build=${1:-build}
shift || true
sections=${*:-ts meters encode seek recorder save player stream web daylog archive}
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
if { want ts || want seek || want save || want web; } && [ ! -s "$data/hour.mp3" ]; then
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
if { want encode || want recorder || want stream || want archive; } && [ ! -s "$data/hour.wav" ]; then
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
if want seek || want save; then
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

# Saving with MirelPla --save: one hour out of the 24-hour MP3 (as a recording
# of 2026-01-01, the hour from 12:00) re-encoded to MP3 128 kbit/s against
# ffmpeg doing the same, and the byte copy of a 1.4 GB recording against cp.
if want save; then
echo "== save: an hour out of a day's MP3 to MP3 128 kbit/s vs ffmpeg (goal: ratio <= 1.0, CPU and wall); --copy of 1.4 GB vs cp (goal: ratio <= 1.2)"
pla="$(realpath "$build")/bin/MirelPla"
S="$data/save"
rm -rf "$S"
mkdir -p "$S/rec" "$S/big" "$S/out"
ln -s "$data/day.mp3" "$S/rec/A_20260101_000000.mp3"
R=${SAVE_RUNS:-3}
compare "save 1 h of 24 h MP3 -> MP3 128k" cpu \
  "$pla --save --folder $S/rec --from '2026-01-01 12:00:00' --duration 01:00:00 --format 380 --force $S/out/hour.mp3" \
  "ffmpeg -v error -y -ss 43200 -t 3600 -i $S/rec/A_20260101_000000.mp3 -c:a libmp3lame -b:a 128k $S/out/hour-tool.mp3" "$R" 0
# the same runs' wall time
j="$data/save_1_h_of_24_h_MP3____MP3_128k"
python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{\"save 1 h of 24 h MP3 -> MP3 128k (mean)\":32s} ours {a:8.3f} s   tool {b:8.3f} s   ratio {a/b:6.3f}')" \
  "$(secs "$j.ours.json" mean)" "$(secs "$j.tool.json" mean)"
if [ ! -s "$data/hour.wav" ]; then
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*(220+200*sin(2*PI*t/7))*t)*(0.6+0.4*sin(2*PI*t/2.3))+0.05*random(0)|0.3*sin(2*PI*330*t)*abs(sin(2*PI*t/3))+0.05*random(1):s=44100:d=3600" \
    -c:a pcm_s16le "$data/hour.wav"
fi
# 7950 s of 44.1 kHz stereo PCM: a 1.40 GB WAV recording.
ffmpeg -v error -y -stream_loop 2 -i "$data/hour.wav" -t 7950 -c copy "$S/big/A_20260101_000000.wav"
ls -l "$S/big/A_20260101_000000.wav" | awk '{printf "  copy source: %.2f GB\n", $5 / 1e9}'
# Each run starts with no dirty pages (sync before it), so neither pays for
# the other's write-back.
for who in ours tool; do
  if [ $who = ours ]; then cmd="$pla --save --folder $S/big --from '2026-01-01 00:30:00' --copy --force $S/out/copy.wav"
  else cmd="cp $S/big/A_20260101_000000.wav $S/out/copy-tool.wav"; fi
  hyperfine -N --warmup 1 --runs "$R" --prepare sync --export-json "$data/save_copy.$who.json" "$cmd" >/dev/null
done
python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{\"save --copy 1.4 GB WAV (mean)\":32s} ours {a:8.3f} s   tool {b:8.3f} s   ratio {a/b:6.3f}')" \
  "$(secs "$data/save_copy.ours.json" mean)" "$(secs "$data/save_copy.tool.json" mean)"
cmp "$S/out/copy.wav" "$S/big/A_20260101_000000.wav" && echo "  the copy equals its source"
rm -rf "$S"
fi

# The player's day list: a folder with a year of hourly recordings from two
# channels (17 520 names), one day listed, against `ls` of the whole folder.
if want player; then
echo "== player: day list of a folder with a year of hourly recordings from two channels vs ls (goal: ratio <= 2)"
Y="$data/year"
if [ ! -f "$Y/.done" ]; then
  rm -rf "$Y"
  mkdir -p "$Y"
  python3 -c 'import datetime, os, sys
d = datetime.datetime(2025, 1, 1)
while d.year == 2025:
    for p in ("A_", "B_"):
        open(os.path.join(sys.argv[1], p + d.strftime("%Y%m%d_%H%M%S") + ".mp3"), "w").close()
    d += datetime.timedelta(hours=1)' "$Y"
  touch "$Y/.done"
fi
echo "  $(ls "$Y" | wc -l) names; $("$bench/bench_day_list" "$Y" 2025 6 15 | wc -l) on 2025-06-15"
compare "day list of 2025-06-15" mean "$bench/bench_day_list $Y 2025 6 15" "ls $Y" "${PLAYER_RUNS:-20}" 3
fi

# The stream sender: Put latency while the server stops reading, and the CPU
# of one MP3 128 kbit/s network channel (Icecast sink on loopback) over an
# hour of audio against lame alone on the same input. Then the return to air
# after a server restart: a loopback peer, and a real Icecast under our
# sender and under darkice (when installed; fed the same audio through a
# PulseAudio null sink).
if want stream; then
echo "== stream: Put latency with a stalled server (goal: p99 < 1 ms); one MP3 128 kbit/s channel for an hour vs lame (goal: CPU ratio <= 1.10)"
"$bench/bench_stream" put-latency 60
compare "stream MP3 128 kbit/s, 1 h" cpu "$bench/bench_stream hour $data/hour.wav" \
  "lame --quiet -b 128 -m j $data/hour.wav $data/stream-tool.mp3" "${STREAM_RUNS:-1}" 0
echo "== stream: seconds from a server's return to the source on air again (goal: <= 1 s)"
"$bench/bench_stream" restart 2 "${RESTART_ROUNDS:-5}" | tail -n 1
"$bench/bench_stream" restart 5 "${RESTART_ROUNDS:-5}" | tail -n 1
echo "== stream: a real Icecast 2.4 killed and started again 2 s and 5 s later (plus 0-1 s): seconds from its port accepting again to a listener's first audio byte on the mount, ours and darkice (goal: <= 1 s)"
# Ours with the default input buffer (1 s) and unbuffered.
for down in 2 5; do
  for tool in mirel mirel-unbuffered darkice; do
    if [ $tool = darkice ] && ! command -v darkice >/dev/null; then
      echo "darkice          not installed"
      continue
    fi
    "$bench/bench_icecast_restart" $tool "$data/hour.wav" "$down" "${RESTART_ROUNDS:-5}" | tail -n 1 ||
      printf '%-16s Icecast restart after %s s: FAILED\n' $tool "$down"
  done
done
fi

# The web service, with recordings of one day as hard links to the fixtures
# (links out of a channel's folder are not served): channel 1 a day of 24
# hourly one-hour recordings, channel 2 the same 24 hours among 476 more
# files of that day (a song-per-file station: 500 files a day). The day view's
# page and day lists (time to first byte and whole, warm); 20 listeners
# seeking at random in the hour-long files at once (time to the first audio
# byte), in either folder; then the level overview of channel 1's day from a
# cold cache, three browsers opening it at once (each asks for every
# recording's overview and again for those still pending, as the page does).
if want web; then
echo "== web: 20 listeners seeking at random in a folder of 24 and of 500 files a day (goal: p99 first byte < 20 ms, the same for both); day view (goal: < 100 ms warm); overviews of a day of 24 hourly files, cold, 3 browsers at once"
[ -s "$data/song.mp3" ] || ffmpeg -v error -y -i "$data/hour.mp3" -t 180 -c copy "$data/song.mp3"
W=$(mktemp -d "$data/web.XXXXXX")
mkdir -p "$W/day24" "$W/day500" "$W/settings"
python3 - "$data" "$W" <<'PY'
import os, sys
data, w = sys.argv[1:]
for h in range(24):
    os.link(f"{data}/hour.mp3", f"{w}/day24/A_20260101_{h:02d}0000.mp3")
    os.link(f"{data}/hour.mp3", f"{w}/day500/B_20260101_{h:02d}0000.mp3")
for i in range(476):  # every three minutes, between the hours' starts
    t = 90 + i * 180
    os.link(f"{data}/song.mp3", f"{w}/day500/B_20260101_{t // 3600:02d}{t // 60 % 60:02d}{t % 60:02d}.mp3")
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The 20 listeners come from one address, as through a reverse proxy (one
# address alone may hold 16 connections).
printf '[RECORD_A]\nPATH=%s/day24/\n[RECORD_B]\nPATH=%s/day500/\n[WEB]\nPORT=%s\nUSER=bench\nCHANNELS=1,2\nTRUSTED_PROXY=127.0.0.1\n' "$W" "$W" "$port" > "$W/settings/MirelRec.ini"
echo "bench pass" | "$(realpath "$build")/bin/MirelWeb" --set-password --settings-dir "$W/settings"
XDG_CACHE_HOME="$W/cache" "$(realpath "$build")/bin/MirelWeb" --settings-dir "$W/settings" >/dev/null 2>&1 &
webpid=$!
python3 - "$port" "$data/hour.mp3" "$bench/bench_web_seek" "$W/day24/" <<'PY' || echo "  the web benchmark failed"
import http.client, json, os, statistics, subprocess, sys, threading, time
port = int(sys.argv[1])
size = os.path.getsize(sys.argv[2])
seek = sys.argv[3]
for _ in range(200):
    try:
        http.client.HTTPConnection("127.0.0.1", port, timeout=5).request("GET", "/login"); break
    except OSError: time.sleep(0.05)
# The pages take the session cookie of a login, as a browser does.
lc = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
lc.request("POST", "/login", body="user=bench&password=bench+pass", headers={"Content-Type": "application/x-www-form-urlencoded"})
lr = lc.getresponse(); lr.read()
auth = {"Cookie": lr.getheader("Set-Cookie").split(";")[0]}
def get(path, headers={}):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    t0 = time.perf_counter(); c.request("GET", path, headers={**auth, **headers}); r = c.getresponse()
    first = r.read(1); t1 = time.perf_counter(); rest = r.read(); t2 = time.perf_counter(); c.close()
    return r.status, (t1 - t0) * 1000, (t2 - t0) * 1000, first + rest
def pct(v, p): v = sorted(v); return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
for path in ("/", "/api/days/1/2026-01-01", "/api/days/2/2026-01-01"):
    get(path); get(path)  # warm
    runs = [get(path) for _ in range(20)]
    assert all(r[0] == 200 for r in runs), runs[0][:3]
    print(f"  {path:24s} first byte median {statistics.median(r[1] for r in runs):7.2f} ms   whole median {statistics.median(r[2] for r in runs):7.2f} ms   p99 {pct([r[2] for r in runs], 99):7.2f} ms   {len(runs[0][3])} bytes")
# The listeners are a compiled client (bench_web_seek): Python's threads
# would time their own turns at the interpreter lock.
for ch, prefix, files in ((1, "A_", 24), (2, "B_", 500)):
    urls = [f"/audio/{ch}/{prefix}20260101_{h:02d}0000.mp3" for h in range(24)]
    t0 = time.perf_counter()
    out = subprocess.run([seek, str(port), auth["Cookie"], str(size), "20", "25", *urls], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    p50, p99, top = map(float, out.stdout.split())
    print(f"  {files:3d} files a day, 20 listeners x 25 seeks: first audio byte median {p50:6.2f} ms   p99 {p99:6.2f} ms   max {top:7.2f} ms   ({time.perf_counter() - t0:.1f} s)")
# Overviews: each browser asks for every recording's overview in turn, then
# again every second for those still pending.
day = json.loads(get("/api/days/1/2026-01-01")[3])["recordings"]
results, lock = [], threading.Lock()
def browser():
    t0 = time.perf_counter(); first = None; replies = []; todo = [r["name"] for r in day]
    while todo:
        left = []
        for name in todo:
            st, ttfb, whole, body = get(f"/api/overview/1/{name}")
            replies.append(whole)
            o = json.loads(body) if st == 200 else {}
            if st != 200 or o.get("pending"): left.append(name)
            elif first is None: first = time.perf_counter() - t0
        todo = left
        if todo: time.sleep(1)
    with lock: results.append((first, time.perf_counter() - t0, statistics.median(replies)))
t0 = time.perf_counter()
threads = [threading.Thread(target=browser) for _ in range(3)]
[t.start() for t in threads]; [t.join() for t in threads]
print(f"  overviews of 24 hourly files, cold, 3 browsers at once: first shown after {max(r[0] for r in results):6.2f} s, all after {max(r[1] for r in results):6.1f} s; a reply's median {statistics.median(r[2] for r in results):8.2f} ms")
t1 = time.perf_counter(); [get(f"/api/overview/1/{r['name']}") for r in day]
print(f"  overviews of the day again (warm): {(time.perf_counter() - t1) * 1000:7.1f} ms for 24")
# A 10-minute clip across two hourly recordings (MP3 128 kbit/s): the first
# byte and the whole through /api/clip, and the clip read while its job makes
# it (bench_web_clip, the service's clip code without HTTP).
fmts = json.loads(get("/api/formats")[3])["formats"]
mp3 = [f["id"] for f in fmts if f["extension"] == ".mp3" and f["bitRate"] == 128 and f["channels"] == 2 and f["sampleRate"] == 44100]
if mp3:
    q = f"/api/clip?channel=1&from=2026-01-01T10:55:00&to=2026-01-01T11:05:00&format={mp3[0]}"
    st, ttfb, whole, body = get(q)
    assert st == 200, st
    print(f"  clip of 10 min over 2 recordings via /api/clip: first byte {ttfb:8.1f} ms   whole {whole:8.1f} ms   {len(body)} bytes")
    clip = os.path.join(os.path.dirname(seek), "bench_web_clip")
    if os.path.exists(clip):
        out = subprocess.run([clip, sys.argv[4], "A_", "2026-01-01T10:55:00", "2026-01-01T11:05:00", str(mp3[0])], capture_output=True, text=True)
        first, total, n = out.stdout.split() if out.returncode == 0 else ("nan", "nan", "0")
        print(f"  the same clip read while it is made:              first byte {float(first):8.1f} ms   whole {float(total):8.1f} ms   {n} bytes")
PY
kill "$webpid"; wait "$webpid" 2>/dev/null || true
rm -rf "$W"
fi

# The day log: MirelPla --find over a year of day logs (two channels, 150
# titles a day, a loudness line a minute; about 360 MB), generated once; then
# the web service's search over the same logs.
if want daylog; then
echo "== daylog: the loudness meter's CPU per hour of input against libebur128 doing the same"
"$bench/bench_loudness" 10
echo "== daylog: MirelPla --find over a year of day logs, 2 channels (goal: < 0.5 s)"
L="$data/daylog-year"
if [ ! -f "$L/.done" ]; then
  rm -rf "$L"
  mkdir -p "$L"
  "$bench/bench_daylog_gen" "$L" 2025
  touch "$L/.done"
fi
pla="$(realpath "$build")/bin/MirelPla"
for q in istanbul "ılık rüzgar" zzzz; do
  hyperfine -N -i --warmup 1 --runs "${DAYLOG_RUNS:-5}" --export-json "$data/daylog_find.json" \
    "$pla --find '$q' --folder $L" >/dev/null
  printf '  --find %-14s %6d hits   %8.3f s\n' "'$q'" "$("$pla" --find "$q" --folder "$L" | wc -l)" \
    "$(secs "$data/daylog_find.json" mean)"
done
# The same year through the web service: GET /api/find's first byte (warm),
# each channel's logs searched (goal: < 200 ms).
echo "== daylog: the web search over the same year, first byte (goal: < 200 ms)"
W=$(mktemp -d "$data/daylog-web.XXXXXX")
mkdir -p "$W/settings"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[RECORD_A]\nPATH=%s/\nPREFIX=A_\n[RECORD_B]\nPATH=%s/\nPREFIX=B_\n[WEB]\nPORT=%s\nUSER=bench\nCHANNELS=1,2\n' "$L" "$L" "$port" > "$W/settings/MirelRec.ini"
echo "bench pass" | "$(realpath "$build")/bin/MirelWeb" --set-password --settings-dir "$W/settings"
XDG_CACHE_HOME="$W/cache" XDG_RUNTIME_DIR="$W/run" "$(realpath "$build")/bin/MirelWeb" --settings-dir "$W/settings" >/dev/null 2>&1 &
webpid=$!
python3 - "$port" <<'PY' || echo "  the web search benchmark failed"
import base64, http.client, json, statistics, sys, time, urllib.parse
port = int(sys.argv[1])
for _ in range(200):
    try:
        http.client.HTTPConnection("127.0.0.1", port, timeout=5).request("GET", "/login"); break
    except OSError: time.sleep(0.05)
auth = {"Authorization": "Basic " + base64.b64encode(b"bench:bench pass").decode()}
def get(path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    t0 = time.perf_counter(); c.request("GET", path, headers=auth); r = c.getresponse()
    first = r.read(1); t1 = time.perf_counter(); rest = r.read(); c.close()
    return r.status, (t1 - t0) * 1000, first + rest
for ch in (1, 2):
    for q in ("istanbul", "ılık rüzgar", "zzzz"):
        path = f"/api/find?channel={ch}&q={urllib.parse.quote(q)}"
        get(path)  # warm
        runs = [get(path) for _ in range(10)]
        assert all(r[0] == 200 for r in runs), runs[0][:2]
        o = json.loads(runs[0][2])
        print(f"  /api/find channel {ch} {q!r:16s} {len(o['hits']):4d} hits{' (capped)' if o['truncated'] else '          '}  first byte median {statistics.median(r[1] for r in runs):7.1f} ms   max {max(r[1] for r in runs):7.1f} ms")
PY
kill "$webpid"; wait "$webpid" 2>/dev/null || true
rm -rf "$W"
fi

# The archiver: 16 stations' recordings (real MirelRec runs replaying
# ARCHIVE_MINUTES of the hour into 3 files each, made once into
# $data/archive-<minutes>) copied to `rclone serve webdav` on loopback by MirelArchive
# until every one is journalled, against `rclone copy --transfers 4` of the
# same files. The driver ends its servers and archivers on any exit; the trap
# ends the driver.
if want archive; then
echo "== archive: 16 stations' recordings to a WebDAV server on loopback, MirelArchive --transfers 4 vs rclone copy --transfers 4 (goal: ratio <= 1.2)"
python3 "$(dirname "$0")/../bench/archive_bench.py" "$(realpath "$build")/bin" "$bench" "$data" "${ARCHIVE_RUNS:-3}" "${ARCHIVE_MINUTES:-15}" &
archpid=$!
trap 'kill "$archpid" 2>/dev/null || true' EXIT INT TERM
wait "$archpid"
trap - EXIT INT TERM
fi
