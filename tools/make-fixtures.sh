#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the small test files in tests/fixtures: a few seconds of a pure tone
# each, at amplitude 0.5 (so volume 0.5 gives a measurable 0.25), in the
# formats, sample rates, channel counts, MPEG versions and layers the library
# plays, and one louder tone. Needs sox, lame, ffmpeg (layer II, AAC,
# Vorbis, Opus) and python3. Run from anywhere; the output is deterministic
# enough to commit.
set -eu

out=$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tone NAME FREQ RATE CHANNELS SECONDS: a raw WAV of a sine at amplitude 0.5
# (-R: the same dither each run, so that the files come out the same)
tone() {
  sox -R -n -r "$3" -c "$4" -b 16 "$work/$1.wav" synth "$5" sine "$2" vol 0.5
}

# MPEG-1 layer III, 44.1 kHz stereo, 128 kbit/s
tone t440 440 44100 2 3
lame --quiet --noreplaygain -t -b 128 --cbr "$work/t440.wav" "$out/tone440_44k1_stereo_128k.mp3"

# MPEG-1 layer III, 44.1 kHz stereo, 320 kbit/s: a live station at the
# highest bitrate, by ffmpeg's lame with no Xing frame (a station has none)
tone t990 990 44100 2 3
ffmpeg -hide_banner -loglevel error -y -i "$work/t990.wav" -c:a libmp3lame -b:a 320k -write_xing 0 \
  -id3v2_version 0 "$out/tone990_44k1_stereo_320k.mp3"

# MPEG-2 layer III, 22.05 kHz mono, 64 kbit/s
tone t1000 1000 22050 1 3
lame --quiet --noreplaygain -t -b 64 --cbr -m m "$work/t1000.wav" "$out/tone1000_22k05_mono_64k.mp3"

# MPEG-2.5 layer III, 8 kHz mono, 16 kbit/s
tone t500 500 8000 1 3
lame --quiet --noreplaygain -t -b 16 --cbr -m m "$work/t500.wav" "$out/tone500_8k_mono_16k.mp3"

# MPEG-1 layer III, 48 kHz stereo, 128 kbit/s
tone t660 660 48000 2 3
lame --quiet --noreplaygain -t -b 128 --cbr "$work/t660.wav" "$out/tone660_48k_stereo_128k.mp3"

# The live stream source: 44.1 kHz stereo at 64 kbit/s (lame would resample
# to 24 kHz at this bitrate unless told to keep the rate). Long enough that
# a listener hears a steady tone while it loops.
tone t880 880 44100 2 10
lame --quiet --noreplaygain -t -b 64 --cbr --resample 44.1 "$work/t880.wav" "$out/tone880_44k1_stereo_64k.mp3"

# The station of the reconnection tests: the live tone with faint white
# noise under it, so that every frame differs from every other and a frame
# in a download can be told by its bytes. 20 s, far more than the 64 KiB a
# station sends a new listener at once. -R (a fixed seed) and -D (no
# dither) make the same bytes on every run.
sox -R -D -n -r 44100 -c 2 -b 16 "$work/n880.wav" synth 20 sine 880 vol 0.5
sox -R -D -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 20 whitenoise vol 0.003
sox -R -D -m -v 1 "$work/n880.wav" -v 1 "$work/noise.wav" "$work/noisy880.wav"
lame --quiet --noreplaygain -t -b 64 --cbr --resample 44.1 "$work/noisy880.wav" "$out/tone880_noise_44k1_stereo_64k.mp3"

# Three songs for an ICY station whose titles change where its songs do:
# 520, 780 and 1040 Hz, 42 frames (48384 samples) each at 48 kHz stereo,
# 64 kbit/s, where every frame is 192 bytes (no padding slots), so a
# metadata interval of 42 frames (8064 bytes) falls on every song's first
# frame. The input is moved 1105 samples earlier (lame's 576 of encoder
# delay and the decoder's 529), so that each tone begins to be heard at its
# song's first decoded sample; the last frame, the encoder's flush, is not
# part of a song.
for freq in 520 780 1040; do
  sox -R -n -r 48000 -c 2 -b 16 "$work/s$freq.wav" synth 48384s sine $freq vol 0.5
done
sox "$work/s520.wav" "$work/s780.wav" "$work/s1040.wav" "$work/songs.wav" trim 1105s pad 0 1105s
lame --quiet --noreplaygain -t -b 64 --cbr --resample 48 "$work/songs.wav" "$out/songs_520_780_1040_48k_64k.mp3"

# With an ID3v2 tag in front of the first frame (and padding in it).
lame --quiet --noreplaygain -t -b 128 --cbr --id3v2-only --pad-id3v2-size 2048 \
  --tt "Tolvera test tone" --ta "Tolvera" "$work/t440.wav" "$out/tone440_id3v2.mp3"

# Free format (bitrate index 0, so no length in the headers), 44.1 kHz
# stereo at 100 kbit/s, a rate no bitrate index names.
tone t460 460 44100 2 2
lame --quiet --noreplaygain -t --freeformat -b 100 --resample 44.1 "$work/t460.wav" "$out/tone460_44k1_stereo_free100k.mp3"

# MPEG-1 layer II, 44.1 kHz stereo, 128 kbit/s
tone t330 330 44100 2 3
ffmpeg -loglevel error -y -i "$work/t330.wav" -c:a mp2 -b:a 128k -f mp2 "$out/tone330_44k1_stereo_mp2.mp2"

# Near full scale (0.9): mixed with another tone it exceeds full scale, so
# the output's limiting shows. Without dither (-D), so that it comes out
# the same on every run.
sox -D -n -r 44100 -c 2 -b 16 "$work/loud440.wav" synth 3 sine 440 vol 0.9
lame --quiet --noreplaygain -t -b 128 --cbr "$work/loud440.wav" "$out/tone440_loud_44k1_stereo_128k.mp3"

# AAC in ADTS frames and Opus in Ogg that hold chance MPEG sync words, which
# must never be taken for MPEG audio: two seconds of a 440 Hz tone each at
# 48 kHz, 128 kbit/s, without metadata. Without dither and bit-exact, so
# that the bytes, and the chance sync words in them, are the same on every
# run.
sox -D -n -r 48000 -c 2 -b 16 "$work/t440_48k.wav" synth 2 sine 440 vol 0.5
ffmpeg -loglevel error -y -i "$work/t440_48k.wav" -map_metadata -1 -fflags +bitexact \
  -c:a aac -b:a 128k -f adts "$out/tone440_aac.aac"
ffmpeg -loglevel error -y -i "$work/t440_48k.wav" -map_metadata -1 -fflags +bitexact \
  -c:a libopus -b:a 128k -f ogg "$out/tone440_opus.opus"

# ffmpeg with its output made reproducible (no random Ogg serial numbers).
encode() {
  input=$1
  shift
  ffmpeg -loglevel error -y -i "$input" -fflags +bitexact -flags:a +bitexact "$@"
}

# AAC LC in ADTS. ffmpeg's aac encoder makes LC only (nothing in Debian
# encodes HE-AAC).
tone t550 550 44100 2 2
encode "$work/t550.wav" -c:a aac -b:a 128k -f adts "$out/tone550_44k1_stereo_aac.aac"
tone t770 770 48000 1 2
encode "$work/t770.wav" -c:a aac -b:a 64k -f adts "$out/tone770_48k_mono_aac.aac"
# An AAC core rate of 24 kHz or less is what HE-AAC signals implicitly:
# faad decodes this LC stream as if it carried SBR, at twice the rate, and,
# as for every mono stream, in stereo in case Parametric Stereo turns up.
tone t1200 1200 22050 1 2
encode "$work/t1200.wav" -c:a aac -b:a 32k -f adts "$out/tone1200_22k05_mono_aac.aac"
# Frames of two and of four raw data blocks, as some encoders send them
# (ffmpeg writes one block per frame): the frames above, joined.
tools=$(dirname "$0")
python3 "$tools/adts-join-blocks.py" 2 "$out/tone550_44k1_stereo_aac.aac" \
  "$out/tone550_44k1_stereo_aac_2blocks.aac"
python3 "$tools/adts-join-blocks.py" 4 "$out/tone770_48k_mono_aac.aac" \
  "$out/tone770_48k_mono_aac_4blocks.aac"

# Vorbis and Opus in Ogg.
tone t600 600 44100 2 2
encode "$work/t600.wav" -c:a libvorbis -b:a 128k -f ogg "$out/tone600_44k1_stereo_vorbis.ogg"
tone t700 700 48000 2 2
encode "$work/t700.wav" -c:a libopus -b:a 64k -f ogg "$out/tone700_48k_stereo_opus.opus"

# 5.1 Vorbis and Opus (Opus in channel mapping family 1) with the tone on
# the front and rear pairs, the centre and LFE silent: their downmix to
# stereo carries it at 1/sqrt(2), and a channel taken for another shows.
tone t580 580 44100 2 2
encode "$work/t580.wav" -af "pan=5.1|FL=c0|FR=c1|BL=c0|BR=c1" -c:a libvorbis -b:a 128k \
  -f ogg "$out/tone580_44k1_5.1_vorbis.ogg"
tone t620 620 48000 2 2
encode "$work/t620.wav" -af "pan=5.1|FL=c0|FR=c1|BL=c0|BR=c1" -c:a libopus -b:a 128k \
  -f ogg "$out/tone620_48k_5.1_opus.opus"

# Ogg with a Theora video stream (a tiny test picture, first) beside its
# Vorbis audio: the audio plays, the video is passed over.
tone t640 640 44100 2 2
ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=32x24:rate=4:duration=2" -i "$work/t640.wav" \
  -fflags +bitexact -flags:a +bitexact -flags:v +bitexact -map 0:v -map 1:a \
  -c:v libtheora -q:v 1 -c:a libvorbis -b:a 64k -f ogg "$out/tone640_44k1_stereo_vorbis_theora.ogg"

# A chained Ogg stream, as an icecast station sends one at a song change:
# two Vorbis streams one after the other, of different pitch, rate and
# channels, each with a serial number of its own.
tone t500 500 44100 2 2
encode "$work/t500.wav" -c:a libvorbis -b:a 128k -f ogg "$work/chain1.ogg"
tone t1000 1000 22050 1 2
encode "$work/t1000.wav" -c:a libvorbis -b:a 64k -f ogg -serial_offset 1 "$work/chain2.ogg"
cat "$work/chain1.ogg" "$work/chain2.ogg" > "$out/chain_vorbis_500_44k1_1000_22k05.ogg"

# Tags: a chained Vorbis stream of three one-second links, each with a
# title of its own in its comment header (as icecast starts a new link at
# every song), the first at 44.1 kHz and the next two at 48 kHz, so that
# the rate changes once and then stays; and an Opus file whose OpusTags
# carry a title, an artist, an album and a station name.
tone t520 520 44100 2 1
encode "$work/t520.wav" -c:a libvorbis -b:a 64k -f ogg \
  -metadata title="First song" -metadata artist="Tolvera" \
  -metadata album="Test tones" -metadata organization="Tolvera FM" "$work/tags1.ogg"
tone t780 780 48000 2 1
encode "$work/t780.wav" -c:a libvorbis -b:a 64k -f ogg -serial_offset 1 \
  -metadata title="Second song" -metadata artist="Tolvera" "$work/tags2.ogg"
tone t1040 1040 48000 2 1
encode "$work/t1040.wav" -c:a libvorbis -b:a 64k -f ogg -serial_offset 2 \
  -metadata title="Third song" "$work/tags3.ogg"
cat "$work/tags1.ogg" "$work/tags2.ogg" "$work/tags3.ogg" > "$out/chain_vorbis_tagged_3x1s.ogg"
tone t650 650 48000 2 1
encode "$work/t650.wav" -c:a libopus -b:a 64k -f ogg \
  -metadata title="Opus song" -metadata artist="Tolvera" \
  -metadata album="Test tones" -metadata organization="Tolvera FM" "$out/tone650_48k_stereo_opus_tagged.opus"
# A chained Opus stream: that file, then a one-second link of its own
# serial number and title.
encode "$work/t780.wav" -c:a libopus -b:a 64k -f ogg -serial_offset 1 \
  -metadata title="Second opus song" -metadata artist="Tolvera" "$work/opus2.opus"
cat "$out/tone650_48k_stereo_opus_tagged.opus" "$work/opus2.opus" > "$out/chain_opus_tagged_2x1s.opus"
# A title and artist beyond ASCII, in two- and three-byte UTF-8 sequences.
tone t740 740 48000 2 1
encode "$work/t740.wav" -c:a libopus -b:a 64k -f ogg \
  -metadata title="Añoranza — 東京" -metadata artist="Björk" \
  "$out/tone740_48k_stereo_opus_utf8_tagged.opus"

# Live stream sources for the icecast2 mounts, looped there by ffmpeg: as
# the MP3 one, 880 Hz, 10 s, 64 kbit/s.
encode "$work/t880.wav" -c:a aac -b:a 64k -f adts "$out/tone880_44k1_stereo_64k.aac"
encode "$work/t880.wav" -c:a libvorbis -b:a 64k -f ogg "$out/tone880_44k1_stereo_64k.ogg"

ls -l "$out"
