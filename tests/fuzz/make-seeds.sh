#!/usr/bin/env bash
# Regenerates the kept corpora's seed files: the project's own writers
# (build-fuzz/make_seeds) and streams from ffmpeg that our coders do not make
# (MPEG-2 Layer III at 24 kHz, Layer II mono, ADTS at 22.05 kHz, an ID3v2 tag).
# Files found by fuzzing and the regression inputs (regress-*) are left alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
[ -f "$build/CMakeCache.txt" ] || CC=clang CXX=clang++ cmake -S "$here" -B "$build" >/dev/null
nice -n 10 cmake --build "$build" -j"${FUZZ_JOBS:-1}" --target make_seeds >/dev/null
"$build/make_seeds" "$here/corpus"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tone() { ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=$1:sample_rate=$2:duration=0.3" -ac "$3" "${@:4}"; }
tone 440 24000 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3 "$tmp/lsf.mp3"
tone 660 32000 1 -c:a mp2 -b:a 64k -f mp2 "$tmp/mono.mp2"
tone 550 22050 2 -c:a aac -b:a 48k -f adts "$tmp/22k.aac"
tone 440 44100 2 -c:a libmp3lame -b:a 64k -id3v2_version 3 -metadata title="Haberler" -f mp3 "$tmp/id3.mp3"

# Each file after its target's option bytes (see the targets' first lines of reading).
seed() { # target name prefix-hex file max-bytes
  { printf "$3"; head -c "$5" "$4"; } >"$here/corpus/$1/$2"
}
seed packetiser ff-lsf-mp3 '\x0c\x40\x00\x00\x10\x00Ses\x00' "$tmp/lsf.mp3" 1500
seed packetiser ff-mono-mp2 '\x45\x0b\x00\x10\x00\x00\x00' "$tmp/mono.mp2" 2000
seed packetiser ff-22k-adts '\x2a\x80\x00\x00\x00\x01\x00' "$tmp/22k.aac" 2000
seed framescan ff-lsf-mp3 '\x00\x20\x00\x00\x04' "$tmp/lsf.mp3" 1500
seed framescan ff-mono-mp2 '\x06\x00\x01\x00\x00' "$tmp/mono.mp2" 2000
seed framescan ff-22k-adts '\x05\x99\x00\x00\x02' "$tmp/22k.aac" 2000
seed framescan ff-id3-mp3 '\x00\x00\x01\x00\x00' "$tmp/id3.mp3" 2500

# Tag files (kind byte, attribute name, 0, file) and server replies (options,
# three texts each ended by 0, then the reply).
mkdir -p "$here/corpus/tagfile" "$here/corpus/server_replies"
printf '\x01title\x00<?xml version="1.0"?><Now><cu DateTime="2026-12-13 01:00" IdType="1" Id="7" ArtistName="Bar&amp;&amp;Ko\xc3\xa7" SongName="Ba\xfe &LT;2&GT;"/></Now>' >"$here/corpus/tagfile/kind1"
printf '\x02\x00Header\tline\n1\tArtist One\tSong One\r\n2\tNext\tSong\r\n' >"$here/corpus/tagfile/kind2"
printf '\x03\x00Artist Three - Song \xc5\x9eark\xc4\xb1\r\nrest' >"$here/corpus/tagfile/kind3"
printf '\x04\x00Sezen Aksu                Gidiyorum                 \r\n' >"$here/corpus/tagfile/kind4"
printf '\x05Song title\x00<Song title="G\xc3\xbcl" Artist name="Ali &amp;amp; Veli">' >"$here/corpus/tagfile/kind5"
printf '\x06\x00anything' >"$here/corpus/tagfile/kind6"
printf '\x05radio.example.org:8000\x00Radyo \xc3\x87aml\xc4\xb1ca\x00hackme\x00HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n' >"$here/corpus/server_replies/icecast-ok"
printf '\x04http://10.0.0.1:8000/\x00Song'"'"';StreamUrl=\x00/live\x00HTTP/1.1 401 Unauthorized\r\n\r\n' >"$here/corpus/server_replies/icecast-401"
printf '\x07host:80\x00a\x00b\x00<html><body>1,1,12,32,128,1,Title</body></html>' >"$here/corpus/server_replies/status-page"
printf '\x02[::1]:8001\x00x\x00y\x00OK2\r\nicy-caps:11\r\n\r\n' >"$here/corpus/server_replies/shoutcast-ok"
printf '\x90a:1\x00t\x00u\x00\x5a\x00\x10\x01\x00\x0dACK:2.1:16377\x00\x00' >"$here/corpus/server_replies/ultravox-ack"
