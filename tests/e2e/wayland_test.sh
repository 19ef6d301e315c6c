#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real player in a Wayland session: a headless weston compositor (its
# output at scale 2, as on a HiDPI screen) on a private XDG_RUNTIME_DIR,
# Qt's Wayland platform, a private session bus, the icecast2 test station
# and a PulseAudio null sink. "tolvera ADDRESS" must open its window as a
# Wayland toplevel with the application id (which compositors match to the
# desktop file and its icon), draw it at the output's scale, show the
# completion title, be heard on the sink (the station's 880 Hz tone), and
# end with 0 when its Quit is called on the bus. The window's protocol
# traffic is read from Qt's WAYLAND_DEBUG log.
#
#   wayland_test.sh TOLVERA_BINARY TOLVERA_TEST_ICECAST_BINARY
set -euo pipefail

source "$(cd "$(dirname "$0")" && pwd)/listener_env.sh"
le_player_and_station "$@"
source "$(cd "$(dirname "$0")" && pwd)/session_bus.sh"

readonly application_id=io.github.tolvera.Tolvera
readonly tone_hz=880 tone_slack_hz=15 listen_seconds=3

le_require weston pulseaudio pactl parec parecord sox dbus-daemon dbus-send
le_setup
le_start_station "$station" --mp3 "$LE_STATION_FILE"
le_start_pulse
le_start_session_bus
le_prime_sink

# The compositor, on a socket in the private runtime folder.
le_start weston weston --backend=headless-backend.so --scale=2 --width=1024 --height=768 \
  --socket=tolvera-wayland --idle-time=0 --no-config
weston_pid=$LE_PID
le_wait_for 20 test -S "$XDG_RUNTIME_DIR/tolvera-wayland" ||
  le_die "weston did not start: $(cat "$le_dir/weston.log")"
le_alive "$weston_pid" || le_die "weston ended: $(cat "$le_dir/weston.log")"

failures=()
fail() { failures+=("$*"); }
report() {
  {
    echo "FAILED:"
    printf '  %s\n' "${failures[@]}"
    echo "station: $LE_URL"
    echo "titles the window set:"
    grep -o 'set_title("[^"]*")' "$le_dir/player.log" | uniq | sed 's/^/  /'
    echo "streams on the sink:"
    pactl list short sink-inputs 2>&1 | sed 's/^/  /'
    echo "player output (no protocol lines):"
    grep -v '^\[' "$le_dir/player.log" | tail -n 30 | sed 's/^/  /'
    echo "weston output:"
    tail -n 20 "$le_dir/weston.log" | sed 's/^/  /'
  } >&2
  exit 1
}

log_has() { grep -qF "$1" "$le_dir/player.log"; }
on_sink() { pactl list sink-inputs | grep -q "application.process.id = \"$1\""; }

# The library picks its output as on a desktop: the sound server itself.
le_start player env -u SDL_AUDIODRIVER QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=tolvera-wayland \
  WAYLAND_DEBUG=client "$player" "$LE_URL"
player_pid=$LE_PID
le_wait_for 20 log_has "xdg_toplevel@" || { fail "no Wayland toplevel"; report; }
le_wait_for 30 log_has "set_title(\"$LE_PLAYING_TITLE\")" ||
  fail "the window's title never said that it plays"
log_has "set_app_id(\"$application_id\")" || fail "the toplevel's app id is not $application_id"
log_has "set_buffer_scale(2)" || fail "the window is not drawn at the output's scale of 2"
le_wait_for 10 on_sink "$player_pid" || fail "nothing of the player on the sink"
[ "${#failures[@]}" -eq 0 ] || report

recording=$le_dir/monitor.wav
le_start recorder parecord --latency-msec=20 -d test_sink.monitor --file-format=wav "$recording"
recorder=$LE_PID
le_sleep "$listen_seconds"
le_stop "$recorder" INT || true
stat_of() {
  sox "$recording" -n remix 1 stat 2>&1 |
    awk -F: -v key="$1" '$1 ~ key { gsub(/ /, "", $2); print $2 }'
}
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }
peak=$(stat_of '^Maximum amplitude')
frequency=$(stat_of '^Rough +frequency')
within "${peak:-0}" 0.1 1 || fail "the sink is silent (peak ${peak:-none})"
within "${frequency:-0}" $((tone_hz - tone_slack_hz)) $((tone_hz + tone_slack_hz)) ||
  fail "the sink sounds at ${frequency:-no} Hz, not $tone_hz Hz"

dbus-send --session --print-reply --dest="$application_id" /io/github/tolvera/Tolvera \
  "$application_id.Quit" >/dev/null || fail "the player did not answer Quit"
ended() { ! le_alive "$player_pid"; }
le_wait_for 15 ended || fail "the player still runs after Quit"
status=0
wait "$player_pid" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the player ended with $status after Quit"

[ "${#failures[@]}" -eq 0 ] || report
echo "sink: peak $peak, ${frequency} Hz"
echo "PASSED"
