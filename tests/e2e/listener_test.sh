#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The player as a listener uses it: the real tolvera binary on a private X
# server, playing into a PulseAudio null sink, fed by a real icecast2 station
# on 127.0.0.1 that sends an 880 Hz tone (amplitude 0.5) in real time. The
# test types the station's address into the edit box, clicks "play", follows
# the window title and records what reaches the sink. In the middle of
# playback the station drops the player (icecast's killclient, as its
# operator would), and the player must come back to it on its own. It
# passes when the title goes from "Form1" through buffering captions to the
# completion text, says at most that it reconnects (or rebuffers) during the
# drop and then the completion text again, and the sink carries the
# tone after it, unbroken, at the player's volume of 0.5.
#
#   listener_test.sh TOLVERA_BINARY TOLVERA_TEST_ICECAST_BINARY
set -euo pipefail

source "$(cd "$(dirname "$0")" && pwd)/listener_env.sh"
le_player_and_station "$@"

readonly progress_re='^缓冲：([0-9]{1,3})%$'
readonly failure_prefix="出问题："
# What the title may say while the player gets over the drop (the
# environment's C locale gives the player's own captions in English).
readonly recovering_re='^(Reconnecting \(attempt [0-9]+\)|Rebuffering: [0-9]{1,2}%|缓冲：100%)$'
# What reaches the sink: the tone's 0.5 at volume 0.5, within what MP3 at
# 64 kbit/s and the sound server's 16-bit samples leave of it.
readonly peak_low=0.2125 peak_high=0.2875
# A sine's RMS is its peak over the square root of two (0.177 here); the
# loop point of the station's file leaves a few tens of milliseconds
# quieter. Much lower means gaps in the sound.
readonly rms_low=0.15 rms_high=0.20
readonly tone_hz=880 tone_slack_hz=15
readonly listen_seconds=5 analysed_seconds=4 seconds_before_drop=2
# The station's file: the tone with faint noise under it, every frame
# different, so that the player can find where to go on after the drop.

le_require Xvfb xdotool xprop xclip stdbuf pulseaudio pactl parec parecord sox
le_setup
le_start_station "$station" --mp3 "$LE_STATION_FILE"
station_pid=$LE_PID
le_start_x
le_start_pulse
le_prime_sink

seen=$le_dir/seen.txt  # when the wait below first saw each title
recording=$le_dir/monitor.wav
le_start recorder parecord --latency-msec=20 -d test_sink.monitor \
  --file-format=wav "$recording"
recorder=$LE_PID
le_start_player "$player"
le_watch_title

failures=()
fail() { failures+=("$*"); }

# Everything seen, then exit 1.
report() {
  {
    echo "FAILED:"
    printf '  %s\n' "${failures[@]}"
    echo "station: $LE_URL"
    echo "edit box text read back: \"${LE_EDIT_TEXT:-}\""
    echo "titles, in order:"
    le_titles | sed 's/^/  /'
    if [ -s "$seen" ]; then
      echo "titles as the wait saw them (ms after the click):"
      sed 's/^/  /' "$seen"
    fi
    echo "visible windows:"
    le_window_names | sed 's/^/  /'
    echo "player alive: $(le_alive "$LE_PLAYER_PID" && echo yes || echo no)"
    echo "streams on the sink:"
    pactl list short sink-inputs 2>&1 | sed 's/^/  /'
    if [ -s "$recording" ] && ! le_alive "$recorder"; then
      echo "recording: $(soxi -D "$recording" 2>/dev/null) s"
      for channel in 1 2; do
        echo "  channel $channel, last $analysed_seconds s:"
        sox "$recording" -n trim "-$analysed_seconds" remix "$channel" stat 2>&1 |
          sed 's/^/    /'
      done
    fi
    echo "player output:"
    tail -n 40 "$le_dir/player.log" | sed 's/^/  /'
    echo "station output:"
    tail -n 20 "$le_dir/station.log" | sed 's/^/  /'
  } >&2
  exit 1
}

if ! le_enter_url "$LE_URL"; then
  fail "typed $LE_URL into the edit box, but it holds \"$LE_EDIT_TEXT\""
  report
fi
le_click_play
clicked=$(le_now_ms)

# Buffering ends with the completion title or a failure caption; a failure
# first shows a message box titled with the error code.
outcome=timeout
last=""
for ((pass = 0; $(le_now_ms) < clicked + 30000; pass++)); do
  title=$(le_last_title)
  if [ "$title" != "$last" ]; then
    printf '%s\t%s\n' $(($(le_now_ms) - clicked)) "$title" >>"$seen"
    last=$title
  fi
  if [ "$title" = "$LE_PLAYING_TITLE" ]; then
    outcome=playing
    break
  elif [[ $title == "$failure_prefix"* ]]; then
    outcome="failure caption \"$title\""
    break
  elif ! le_alive "$LE_PLAYER_PID"; then
    outcome="the player exited"
    break
  elif ((pass % 10 == 9)) &&
    box=$(xdotool search --onlyvisible --name '^[0-9]+$' 2>/dev/null); then
    outcome="a failure box, code $(xdotool getwindowname "${box%%$'\n'*}")"
    break
  fi
  sleep 0.05
done
if [ "$outcome" != playing ]; then
  fail "no \"$LE_PLAYING_TITLE\" within 30 s of the click: $outcome"
  report
fi

# The station drops the player; it reconnects by itself (the station's
# tool prints when a listener is back), and the sound goes on.
le_sleep "$seconds_before_drop"
kill -USR1 "$station_pid"
if ! le_wait_for 20 grep -q '^a listener is back' "$le_dir/station.log"; then
  fail "the player did not come back after the station dropped it"
fi
grep -q '^dropped 1 listener' "$le_dir/station.log" ||
  fail "the station did not drop the player: $(grep -E 'dropped|listener' "$le_dir/station.log")"

# Listen on, then stop the recording (SIGINT: parecord completes the file).
le_sleep "$listen_seconds"
le_alive "$LE_PLAYER_PID" || fail "the player exited while playing"
le_stop "$recorder" INT || true

# The title: "Form1", buffering captions "缓冲：N%" with N from 0 to 100,
# the completion text, then at most the captions of getting over the drop
# and the completion text again, which is last.
mapfile -t titles < <(le_titles)
[ "${titles[0]:-}" = Form1 ] || fail "the first title is \"${titles[0]:-}\", not Form1"
full=0 playing=0
for ((i = 1; i < ${#titles[@]}; i++)); do
  title=${titles[i]}
  if ((playing == 0)) && [[ $title =~ $progress_re ]] && ((10#${BASH_REMATCH[1]} <= 100)); then
    ((full == 0)) || fail "title \"$title\" after 100%"
    ((10#${BASH_REMATCH[1]} == 100)) && full=1
  elif [ "$title" = "$LE_PLAYING_TITLE" ]; then
    playing=1
  elif ((playing == 1)) && [[ $title =~ $recovering_re ]]; then
    :
  else
    fail "unexpected title #$i \"$title\""
  fi
done
[ "${titles[-1]}" = "$LE_PLAYING_TITLE" ] ||
  fail "the title ends as \"${titles[-1]}\""

# The sound: the last seconds of the recording, one channel at a time (sox's
# frequency estimate is only meaningful on one channel).
stat_of() {
  sox "$recording" -n trim "-$analysed_seconds" remix "$1" stat 2>&1 |
    awk -F: -v key="$2" '$1 ~ key { gsub(/ /, "", $2); print $2 }'
}
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

length=$(soxi -D "$recording" 2>/dev/null || echo 0)
if ! within "$length" "$analysed_seconds" 1000; then
  fail "the recording lasts ${length} s"
  report
fi
for channel in 1 2; do
  peak=$(stat_of "$channel" '^Maximum amplitude')
  within "$peak" $peak_low $peak_high ||
    fail "channel $channel peaks at $peak, not 0.25 (±15%)"
done
rms=$(stat_of 1 '^RMS +amplitude')
within "$rms" $rms_low $rms_high ||
  fail "channel 1 RMS is $rms, not within [$rms_low, $rms_high]"
frequency=$(stat_of 1 '^Rough +frequency')
within "$frequency" $((tone_hz - tone_slack_hz)) $((tone_hz + tone_slack_hz)) ||
  fail "channel 1 sounds at $frequency Hz, not $tone_hz Hz"

[ "${#failures[@]}" -eq 0 ] || report
echo "titles: $(le_titles | paste -sd '|')"
echo "station: $(grep -E '^(dropped|a listener)' "$le_dir/station.log" | paste -sd ';')"
echo "sink, last ${analysed_seconds} s: peak $peak, RMS $rms, ${frequency} Hz"
echo "PASSED"
