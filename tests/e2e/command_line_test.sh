#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stations opened from outside, with the real tolvera binary on a private
# X server and session bus, playing the icecast2 test station into a
# PulseAudio null sink:
# - "tolvera ADDRESS" with no player running opens a window with the
#   address in its box and plays it;
# - two launches with addresses at the same moment leave one player, which
#   plays one of them (the other launch hands its address over and ends);
# - a playlist file given as a file:// URI (as a browser passes it, with a
#   space in its name) to a second launch plays in the running player: the
#   launch ends with 0 and opens no window; the file's first station refuses
#   the connection, so the running player tries the next, plays it, and its
#   box holds it;
# - addresses the player cannot play (other schemes, malformed ones) are
#   refused by a second launch with a message and status 1, and the
#   running player plays on untouched;
# - "tolvera --pause" hands the command to the running player, which then
#   says it is paused on its own interface;
# - the player's Quit on the bus closes it, and it ends with 0; a command
#   then finds no player, and its launch ends with 1.
# (The two at once come last, after the first player has quit.)
#
#   command_line_test.sh TOLVERA_BINARY TOLVERA_TEST_ICECAST_BINARY
set -euo pipefail

source "$(cd "$(dirname "$0")" && pwd)/listener_env.sh"
le_player_and_station "$@"
source "$(cd "$(dirname "$0")" && pwd)/session_bus.sh"


le_require Xvfb xdotool xprop xclip stdbuf pulseaudio pactl parec dbus-daemon dbus-send
le_setup
le_start_station "$station" --mp3 "$LE_STATION_FILE"
le_start_x
le_start_pulse
le_start_session_bus
le_prime_sink

failures=()
fail() { failures+=("$*"); }
report() {
  {
    echo "FAILED:"
    printf '  %s\n' "${failures[@]}"
    echo "station: $LE_URL"
    echo "titles, in order:"
    le_titles 2>/dev/null | sed 's/^/  /'
    echo "visible windows:"
    le_window_names | sed 's/^/  /'
    echo "streams on the sink:"
    pactl list short sink-inputs 2>&1 | sed 's/^/  /'
    echo "player output:"
    tail -n 40 "$le_dir/player.log" | sed 's/^/  /'
    if [ -f "$le_dir/second.log" ]; then
      echo "second launch's output:"
      sed 's/^/  /' "$le_dir/second.log"
    fi
  } >&2
  exit 1
}

# Whether the last title is the completion text.
playing() { [ "$(le_last_title)" = "$LE_PLAYING_TITLE" ]; }
# Whether the sink plays a stream of process $1.
on_sink() {
  pactl list sink-inputs | grep -q "application.process.id = \"$1\""
}
# The visible windows of the program, one id a line.
player_windows() { xdotool search --onlyvisible --class '^tolvera$' 2>/dev/null || true; }

# An address, no player running yet.
direct="$LE_URL?via=argument"
le_start player env QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=pulseaudio "$player" "$direct"
LE_PLAYER_PID=$LE_PID
LE_WID=$(timeout 20 xdotool search --sync --onlyvisible --pid "$LE_PLAYER_PID" |
  head -n 1) || true
[ -n "$LE_WID" ] || { fail "no window of the player with an address"; report; }
le_watch_title
le_wait_for 30 playing || fail "the address did not play: \"$(le_last_title)\""
le_wait_for 10 on_sink "$LE_PLAYER_PID" || fail "nothing of the player on the sink"
box=$(le_edit_text)
[ "$box" = "$direct" ] || fail "the box holds \"$box\", not \"$direct\""
[ "${#failures[@]}" -eq 0 ] || report

# A playlist file handed to the running player by a second launch.
via_playlist="$LE_URL?via=playlist"
playlist="$le_dir/My Station.pls"
# Its first station refuses the connection: the second one plays, as over
# HTTP, and the box shows it.
printf '[playlist]\r\nNumberOfEntries=2\r\nFile1=http://127.0.0.1:1/refused\r\nFile2=%s\r\nTitle2=Test\r\n' \
  "$via_playlist" >"$playlist"
uri="file://${playlist// /%20}"
titles_before=$(wc -l <"$le_dir/title-spy.log")
status=0
timeout 20 env QT_QPA_PLATFORM=xcb "$player" "$uri" >"$le_dir/second.log" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "the second launch ended with $status"
windows=$(player_windows | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows of the player, not 1"
# The running player starts the station anew: a buffering caption, then
# the completion text again.
restarted() {
  tail -n +"$((titles_before + 1))" "$le_dir/title-spy.log" | grep -q '缓冲：' && playing
}
le_wait_for 30 restarted || fail "the running player did not play the playlist's station"
box=$(le_edit_text)
[ "$box" = "$via_playlist" ] || fail "the box holds \"$box\", not \"$via_playlist\""
le_alive "$LE_PLAYER_PID" || fail "the player exited"
[ "${#failures[@]}" -eq 0 ] || report

# Addresses the player cannot play, given to a second launch while it
# plays: each launch says why and ends with 1, and nothing reaches the
# running player, which plays on with its box unchanged.
titles_before=$(wc -l <"$le_dir/title-spy.log")
for refused in "ftp://127.0.0.1/live" "gopher://127.0.0.1/" "http//127.0.0.1/live" ""; do
  status=0
  timeout 20 env QT_QPA_PLATFORM=xcb "$player" "$refused" \
    >"$le_dir/second.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "\"$refused\": the launch ended with $status, not 1"
  grep -q "address" "$le_dir/second.log" || fail "\"$refused\": no message: $(cat "$le_dir/second.log")"
done
windows=$(player_windows | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows of the player after refused launches, not 1"
if tail -n +"$((titles_before + 1))" "$le_dir/title-spy.log" | grep -q '缓冲：'; then
  fail "a refused address reached the running player"
fi
playing || fail "the running player stopped: \"$(le_last_title)\""
box=$(le_edit_text)
[ "$box" = "$via_playlist" ] || fail "after refused launches the box holds \"$box\""

# A command handed to the running player.
status=0
timeout 20 env QT_QPA_PLATFORM=xcb "$player" --pause >"$le_dir/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "tolvera --pause ended with $status"
paused() {
  dbus-send --session --print-reply --dest=io.github.tolvera.Tolvera /io/github/tolvera/Tolvera \
    org.freedesktop.DBus.Properties.Get string:io.github.tolvera.Tolvera1 string:Status |
    grep -q '"Paused"'
}
le_wait_for 10 paused || fail "the player is not paused after tolvera --pause"
[ "${#failures[@]}" -eq 0 ] || report

# Quit on the bus.
dbus-send --session --print-reply --dest=io.github.tolvera.Tolvera \
  /io/github/tolvera/Tolvera io.github.tolvera.Tolvera.Quit >/dev/null ||
  fail "the player did not answer Quit"
ended() { ! le_alive "$LE_PLAYER_PID"; }
le_wait_for 15 ended || fail "the player still runs after Quit"
status=0
wait "$LE_PLAYER_PID" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the player ended with $status after Quit"
status=0
timeout 20 env QT_QPA_PLATFORM=xcb "$player" --stop >"$le_dir/second.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "tolvera --stop without a player ended with $status, not 1"

[ "${#failures[@]}" -eq 0 ] || report
first_titles=$(le_titles | paste -sd '|')

# Two launches at once: one player stays, one launch ends with 0.
le_start player-a env QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=pulseaudio "$player" "$LE_URL?via=a"
pid_a=$LE_PID
le_start player-b env QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=pulseaudio "$player" "$LE_URL?via=b"
pid_b=$LE_PID
one_ended() { ! le_alive "$pid_a" || ! le_alive "$pid_b"; }
le_wait_for 20 one_ended || { fail "both launches at once still run"; report; }
if le_alive "$pid_a"; then
  ended_pid=$pid_b staying_pid=$pid_a
else
  ended_pid=$pid_a staying_pid=$pid_b
fi
status=0
wait "$ended_pid" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the launch that handed over ended with $status"
le_wait_for 20 on_sink "$staying_pid" || fail "the player that stayed does not play"
windows=$(player_windows | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows after two launches at once, not 1"
dbus-send --session --print-reply --dest=io.github.tolvera.Tolvera \
  /io/github/tolvera/Tolvera io.github.tolvera.Tolvera.Quit >/dev/null ||
  fail "the player that stayed did not answer Quit"

[ "${#failures[@]}" -eq 0 ] || report
echo "titles: $first_titles"
echo "PASSED"
