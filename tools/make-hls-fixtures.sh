#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the small HLS test files in tests/fixtures/hls: a few one-second
# segments of a pure tone each, as ffmpeg's hls muxer writes them, with the
# playlist it wrote beside them. The tests serve the segments under playlists
# of their own (live windows, holes, discontinuities), so only the segment
# files and one playlist per set matter. Needs sox and ffmpeg. Run from
# anywhere; the output is deterministic enough to commit.
#
# ts_aac_44k1:   MPEG-TS segments holding ADTS AAC, 44.1 kHz stereo, 440 Hz
# ts_aac_22k05:  the same at 22.05 kHz mono, 660 Hz (a rate change after a
#                discontinuity)
# ts_mp3_44k1:   MPEG-TS segments holding MPEG-1 layer III, 44.1 kHz, 550 Hz
# fmp4_aac_44k1: fragmented MP4 segments of AAC after an init.mp4, 770 Hz
# aac_44k1:      packed audio: ADTS AAC behind an ID3 timestamp tag, 880 Hz
#                (ffmpeg 5.1's hls muxer writes only MPEG-TS and fMP4, so the
#                ADTS stream is cut into segments here, one second each, each
#                with the PRIV frame Apple's packed audio carries its PTS in)
# ts_aes_iv:     ts_aac_44k1's segments encrypted with AES-128 (CBC, PKCS7
#                padding) under the key in aes.key and the IV 000102...0f,
#                as a playlist's IV attribute gives it
# ts_aes_sequence: the same under IVs that are the segments' media sequence
#                numbers (0 to 3), as a playlist without an IV attribute
#                means; ts_aes_iv/whole.ts is segments 0 to 2 in one,
#                longer than the piece the input decrypts at a time
set -eu

out=$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/hls
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tone NAME FREQ RATE CHANNELS SECONDS: a raw WAV of a sine at amplitude 0.5
tone() {
  sox -R -n -r "$3" -c "$4" -b 16 "$work/$1.wav" synth "$5" sine "$2" vol 0.5
}

# hls NAME INPUT EXTENSION CODEC-OPTIONS...: three one-second segments
hls() {
  name=$1 input=$2 extension=$3
  shift 3
  rm -rf "${out:?}/$name"
  mkdir -p "$out/$name"
  ffmpeg -nostdin -loglevel error -bitexact -i "$work/$input.wav" "$@" \
    -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod \
    -hls_segment_filename "$out/$name/segment%d.$extension" \
    "$out/$name/index.m3u8"
}

tone t440 440 44100 2 3
tone t660 660 22050 1 3
tone t550 550 44100 2 3
tone t880 880 44100 2 3
tone t770 770 44100 2 3

hls ts_aac_44k1 t440 ts -c:a aac -b:a 64k -hls_segment_type mpegts -flags +bitexact
hls ts_aac_22k05 t660 ts -c:a aac -b:a 32k -hls_segment_type mpegts -flags +bitexact
hls ts_mp3_44k1 t550 ts -c:a libmp3lame -b:a 64k -hls_segment_type mpegts
hls fmp4_aac_44k1 t770 m4s -c:a aac -b:a 64k -flags +bitexact -hls_segment_type fmp4 \
  -hls_fmp4_init_filename init.mp4

rm -rf "${out:?}/aac_44k1"
mkdir -p "$out/aac_44k1"
ffmpeg -nostdin -loglevel error -bitexact -i "$work/t880.wav" -c:a aac -b:a 64k \
  -flags +bitexact -f adts "$work/t880.aac"
python3 - "$work/t880.aac" "$out/aac_44k1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
frames, at = [], 0
while at + 7 <= len(data):
    length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
    frames.append(data[at:at + length])
    at += length
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
per_segment = 43  # 1024 samples each at 44.1 kHz: about a second
playlist = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:1",
            "#EXT-X-MEDIA-SEQUENCE:0", "#EXT-X-PLAYLIST-TYPE:VOD"]
for index in range(0, (len(frames) + per_segment - 1) // per_segment):
    first = index * per_segment
    pts = (first * 1024 * 90000 // 44100) & ((1 << 33) - 1)
    owner = b"com.apple.streaming.transportStreamTimestamp\0"
    body = owner + struct.pack(">Q", pts)
    frame = b"PRIV" + struct.pack(">I", len(body)) + b"\0\0" + body
    tag = b"ID3\x04\0\0" + syncsafe(len(frame)) + frame
    chunk = frames[first:first + per_segment]
    name = "segment%d.aac" % index
    open(sys.argv[2] + "/" + name, "wb").write(tag + b"".join(chunk))
    playlist += ["#EXTINF:%.6f," % (len(chunk) * 1024 / 44100), name]
playlist.append("#EXT-X-ENDLIST")
open(sys.argv[2] + "/index.m3u8", "w").write("\n".join(playlist) + "\n")
PY

# The key and IV are fixed, so the encrypted segments stay the same.
key=00112233445566778899aabbccddeeff
python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes.fromhex(sys.argv[2]))' \
  "$out/aes.key" "$key"
for set in ts_aes_iv ts_aes_sequence; do
  rm -rf "${out:?}/$set"
  mkdir -p "$out/$set"
done
for index in 0 1 2 3; do
  openssl enc -aes-128-cbc -K "$key" -iv 000102030405060708090a0b0c0d0e0f \
    -in "$out/ts_aac_44k1/segment$index.ts" -out "$out/ts_aes_iv/segment$index.ts"
  openssl enc -aes-128-cbc -K "$key" -iv "$(printf '%032x' "$index")" \
    -in "$out/ts_aac_44k1/segment$index.ts" -out "$out/ts_aes_sequence/segment$index.ts"
done
cat "$out/ts_aac_44k1/segment0.ts" "$out/ts_aac_44k1/segment1.ts" "$out/ts_aac_44k1/segment2.ts" |
  openssl enc -aes-128-cbc -K "$key" -iv 000102030405060708090a0b0c0d0e0f \
    -out "$out/ts_aes_iv/whole.ts"
