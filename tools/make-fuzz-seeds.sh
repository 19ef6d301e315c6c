#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed inputs of the fuzz harnesses into tests/fuzz/corpus/:
# addresses (UTF-8, and UTF-16LE for the wide reading), response heads as
# servers send them, the starts of the audio fixtures, playlists, and
# connections of a station for the splicer, station bodies with in-band
# metadata, HLS playlists, and the HLS fixtures' segments. Inputs that
# fuzzing found live beside the seeds and are kept: found-* reach code the
# seeds do not (a minimal set from long runs, by libFuzzer's -merge=1), and
# regression-* once made a harness fail.
# Needs iconv. Run from anywhere; the output is deterministic.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$root/tests/fuzz/corpus
fixtures=$root/tests/fixtures
mkdir -p "$corpus/url" "$corpus/response_head" "$corpus/decode" "$corpus/playlist" \
  "$corpus/splice" "$corpus/icy" "$corpus/hls_playlist" "$corpus/segment_demux"
rm -f "$corpus"/*/seed-*

# url: a name, and its text
url() { printf '%s' "$2" > "$corpus/url/seed-$1"; }
wide_url() { printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE > "$corpus/url/seed-$1"; }
url plain 'http://127.0.0.1:8000/stream'
url https-query 'https://radio.example.com:8443/live.mp3?sid=1&x=%41#top'
url mixed-case 'HTTP://Example.COM/Music Files/a b.mp3'
url ipv6-userinfo 'http://user:pa%20ss@[::1]:8000/x'
url non-ascii-path 'http://example.com/café/♫.mp3'
url non-ascii-host 'http://bücher.example/stream'
url other-scheme 'ftp://example.com/x.mp3'
wide_url wide-path 'http://127.0.0.1:8000/ストリーム/🎵.mp3'
wide_url wide-host 'https://例え.jp/radio'

# response_head: a name, and the lines (printf format, CRLF spelled out)
response() { printf "$2" > "$corpus/response_head/seed-$1"; }
response ok 'HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 48483\r\n\r\n'
response icy 'ICY 200 OK\r\nicy-name: Test FM\r\nicy-br: 128\r\nicy-metaint: 16000\r\n\r\n'
response icy-error 'ICY 404 Resource Not Found\r\n\r\n'
response continue 'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n'
response redirects 'HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 301 Moved\r\nlocation: http://x/c\r\n\r\nHTTP/2 200\r\n\r\n'
response empty-location 'HTTP/1.1 302 Found\r\nLocation:  \r\nContent-Length: 0\r\n\r\n'
response trailers 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nX-Checksum: 1\r\n'
response error 'HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\n\r\n'
response switching 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n'

# decode: the start of each fixture, long enough for a few frames
for fixture in "$fixtures"/*.mp3 "$fixtures"/*.mp2; do
  name=$(basename "$fixture")
  size=4096
  [ "$name" = tone440_id3v2.mp3 ] && size=6144  # past the 2 KiB tag
  head -c "$size" "$fixture" > "$corpus/decode/seed-$name"
done
# AAC: the start of each ADTS fixture; Ogg: each file up to the harness's
# longest input, which holds the headers and audio pages (and, for the
# chained file, both links)
for fixture in "$fixtures"/*.aac; do
  head -c 4096 "$fixture" > "$corpus/decode/seed-$(basename "$fixture")"
done
for fixture in "$fixtures"/*.ogg "$fixtures"/*.opus; do
  head -c 16384 "$fixture" > "$corpus/decode/seed-$(basename "$fixture")"
done
# junk before the first frame, and a cut that starts inside a frame
{ head -c 700 /dev/zero | tr '\0' 'j'; head -c 3000 "$fixtures/tone440_44k1_stereo_128k.mp3"; } \
  > "$corpus/decode/seed-junk-first.mp3"
tail -c 2500 "$fixtures/tone1000_22k05_mono_64k.mp3" > "$corpus/decode/seed-mid-frame.mp3"

# playlist: a name, and the body (printf format)
playlist() { printf "$2" > "$corpus/playlist/seed-$1"; }
playlist pls '[playlist]\r\nNumberOfEntries=2\r\nFile2=http://b.example/2\r\nFile1=http://a.example/1\r\nTitle1=A\r\nVersion=2\r\n'
playlist m3u 'http://a.example/stream\nhttp://b.example/stream\n'
playlist extm3u '\357\273\277#EXTM3U\r\n#EXTINF:-1,Station\r\nhttps://a.example/live.aac\r\n'
playlist hls '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\nseg1.ts\n'
playlist relative '#EXTM3U\nstream.mp3\nfile:///tmp/x.mp3\n'

# splice: a mode byte (bit 0: a file's bytes; bit 1: a named length; the
# rest: bytes per push), then connections separated by "CUT!". A live
# station's connections overlap as icecast's burst makes them. A range
# may name a fixture of its own (file@start-end): a station that comes
# back in another format.
splice() {
  name=$1 mode=$2 fixture=$3
  shift 3
  {
    printf "\\$mode"
    first=1
    for range in "$@"; do
      [ "$first" = 1 ] || printf 'CUT!'
      first=0
      file=$fixture
      case $range in *@*) file=${range%@*} range=${range#*@} ;; esac
      tail -c +"$((${range%-*} + 1))" "$fixtures/$file" | head -c "$((${range#*-} - ${range%-*}))"
    done
  } > "$corpus/splice/seed-$name"
}
splice mp3-overlap 100 tone880_noise_44k1_stereo_64k.mp3 0-20000 12000-30000 29000-40000
splice mp3-no-overlap 100 tone880_noise_44k1_stereo_64k.mp3 0-12000 30000-42000
splice aac-overlap 100 tone880_44k1_stereo_64k.aac 0-16000 9000-24000
splice ogg-headers-again 100 tone880_44k1_stereo_64k.ogg 0-16000 0-4000 12000-20000
splice file-resumed 101 tone440_44k1_stereo_128k.mp3 0-10000 10000-20000
splice made-up-length 102 tone880_noise_44k1_stereo_64k.mp3 0-16000 0-16000

# icy: the metadata interval (two bytes, less one), the bytes per read
# (one byte, less one), then the body: interval bytes of audio, a block
# (a length byte, that many 16 bytes of text, NUL padded), and so on.
icy_block() { # the text; its length byte and padding are made here
  units=$(( (${#1} + 15) / 16 ))
  printf "\\$(printf '%03o' "$units")%s" "$1"
  head -c "$((units * 16 - ${#1}))" /dev/zero
}
{
  printf '\000\077\020'  # every 64 bytes, reads of 17
  head -c 64 "$fixtures/tone880_44k1_stereo_64k.mp3"
  icy_block "StreamTitle='Guns N' Roses - Don't Cry; live';StreamUrl='http://a.example/';"
  head -c 64 "$fixtures/tone880_44k1_stereo_64k.mp3"
  printf '\000'
  head -c 64 "$fixtures/tone880_44k1_stereo_64k.mp3"
  icy_block "StreamTitle='Simon &amp; Garfunkel &#39;&#x4E2D;';"
  head -c 64 "$fixtures/tone880_44k1_stereo_64k.mp3"
  icy_block "StreamTitle='';"
} > "$corpus/icy/seed-titles"
{
  printf '\000\017\377'  # every 16 bytes, reads of 256: a GBK title
  head -c 16 "$fixtures/tone880_44k1_stereo_64k.mp3"
  icy_block "$(printf "StreamTitle='\344\275\240\345\245\275';" | iconv -f UTF-8 -t GBK)"
  head -c 16 "$fixtures/tone880_44k1_stereo_64k.mp3"
} > "$corpus/icy/seed-gbk"
splice format-change 100 tone880_noise_44k1_stereo_64k.mp3 0-12000 \
  tone880_44k1_stereo_64k.aac@3000-15000 tone880_44k1_stereo_64k.ogg@0-12000 6000-16000
# hls_playlist: a name, and the body (printf format)
hls_playlist() { printf "$2" > "$corpus/hls_playlist/seed-$1"; }
for playlist_file in "$fixtures"/hls/*/index.m3u8; do
  cp "$playlist_file" "$corpus/hls_playlist/seed-$(basename "$(dirname "$playlist_file")").m3u8"
done
hls_playlist master '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS="mp4a.40.2,avc1.4d401f",RESOLUTION=1x1\nhi.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlo.m3u8\n'
hls_playlist renditions '#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="Main",DEFAULT=YES,URI="main.m3u8"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS="avc1.4d401f,mp4a.40.2",AUDIO="a"\nsd.m3u8\n'
hls_playlist live '#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\n#EXT-X-MEDIA-SEQUENCE:4711\r\n#EXT-X-KEY:METHOD=AES-128,URI="k",IV=0x000102030405060708090a0b0c0d0e0f\r\n#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0"\r\n#EXTINF:6.4,\r\n#EXT-X-BYTERANGE:1000@720\r\na.mp4\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:5.76,t\r\n#EXT-X-BYTERANGE:500\r\na.mp4\r\n'

# segment_demux: a piece size byte, a demuxer byte (0 TS, 1 packed audio,
# 2 fragmented MP4, 4 an MP4 initialisation section), then the start of a
# fixture segment
segment() {
  name=$1 piece=$2 which=$3 file=$4
  { printf "\\$piece\\$which"; head -c 8192 "$fixtures/hls/$file"; } \
    > "$corpus/segment_demux/seed-$name"
}
segment ts-aac 273 000 ts_aac_44k1/segment0.ts
segment ts-mp3 007 000 ts_mp3_44k1/segment1.ts
segment packed-aac 011 001 aac_44k1/segment0.aac
segment fmp4-aac 100 002 fmp4_aac_44k1/segment0.m4s
segment fmp4-init 003 004 fmp4_aac_44k1/init.mp4
# The same segments carrying a title in an ID3 tag where each format puts
# one: packed audio's leading tag (UTF-16), MPEG-TS timed metadata (a
# stream of type 0x15 added to the PMT; ISO-8859-1), an emsg box before
# fragmented MP4's moof (UTF-8).
python3 - "$fixtures/hls" "$corpus/segment_demux" <<'PY'
import struct, sys
fixtures, corpus = sys.argv[1], sys.argv[2]
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
def tag(frames):
    body = b"".join(i + syncsafe(len(c)) + b"\0\0" + c for i, c in frames)
    return b"ID3\x04\0\0" + syncsafe(len(body)) + body
def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc
def seed(name, piece, which, data):
    open(corpus + "/seed-" + name, "wb").write(bytes([piece, which]) + data[:8192])
packed = open(fixtures + "/aac_44k1/segment0.aac", "rb").read()
seed("packed-aac-title", 9, 1,
     tag([(b"TIT2", b"\x01" + "Canción".encode("utf-16")), (b"TPE1", b"\x02" + "Zoë".encode("utf-16-be"))]) + packed)
mp4 = open(fixtures + "/fmp4_aac_44k1/segment0.m4s", "rb").read()
message = b"\0\0\0\0https://aomedia.org/emsg/ID3\0\0" + struct.pack(">IIII", 1000, 0, 0, 0) + \
    tag([(b"TIT2", "\x03東京".encode("utf-8"))])
moof = mp4.index(b"moof") - 4
seed("fmp4-aac-emsg", 64, 2, mp4[:moof] + struct.pack(">I", 8 + len(message)) + b"emsg" + message + mp4[moof:])
ts = open(fixtures + "/ts_aac_44k1/segment0.ts", "rb").read()
out, sent = b"", False
for at in range(0, len(ts) - 187, 188):
    packet = bytearray(ts[at:at + 188])
    if packet[1] & 0x40 and packet[4] == 0 and packet[5] == 0x02 and not sent:
        length = ((packet[6] & 0x0F) << 8) | packet[7]
        section = bytes(packet[5:5 + 3 + length - 4]) + bytes([0x15, 0xE1, 0x05, 0xF0, 0x00])
        length += 5
        section = section[:1] + bytes([(section[1] & 0xF0) | (length >> 8), length & 0xFF]) + section[3:]
        section += struct.pack(">I", crc32_mpeg(section))
        packet[5:5 + len(section)] = section
        title = tag([(b"TIT2", b"\0Caf\xe9")])
        pes = b"\0\0\1\xbd" + struct.pack(">H", 8 + len(title)) + b"\x84\x80\x05\x21\0\1\0\1" + title
        stuffing = 184 - len(pes) - 1
        metadata = b"\x47\x41\x05\x30" + bytes([stuffing]) + (b"\0" + b"\xff" * (stuffing - 1) if stuffing else b"") + pes
        out += bytes(packet) + metadata
        sent = True
    else:
        out += bytes(packet)
seed("ts-aac-timed-id3", 47, 0, out)
PY
