#!/bin/sh
# Makes the small MP3 test files in tests/fixtures: a few seconds of a pure
# tone each, at amplitude 0.5 (so volume 0.5 gives a measurable 0.25), in the
# sample rates, channel counts, MPEG versions and layers the library plays.
# Needs sox, lame and ffmpeg (for the layer II file). Run from anywhere; the
# output is deterministic enough to commit.
set -eu

out=$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tone NAME FREQ RATE CHANNELS SECONDS: a raw WAV of a sine at amplitude 0.5
tone() {
  sox -n -r "$3" -c "$4" -b 16 "$work/$1.wav" synth "$5" sine "$2" vol 0.5
}

# MPEG-1 layer III, 44.1 kHz stereo, 128 kbit/s
tone t440 440 44100 2 3
lame --quiet --noreplaygain -t -b 128 --cbr "$work/t440.wav" "$out/tone440_44k1_stereo_128k.mp3"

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

# With an ID3v2 tag in front of the first frame (and padding in it).
lame --quiet --noreplaygain -t -b 128 --cbr --id3v2-only --pad-id3v2-size 2048 \
  --tt "Tolvera test tone" --ta "Tolvera" "$work/t440.wav" "$out/tone440_id3v2.mp3"

# MPEG-1 layer II, 44.1 kHz stereo, 128 kbit/s
tone t330 330 44100 2 3
ffmpeg -loglevel error -y -i "$work/t330.wav" -c:a mp2 -b:a 128k -f mp2 "$out/tone330_44k1_stereo_mp2.mp2"

ls -l "$out"
