# SPDX-License-Identifier: GPL-3.0-or-later
# Plumbing for scripts that use the real player the way a listener does:
# a private X server (Xvfb), a private PulseAudio server whose default sink
# is a null sink, the icecast2 test station, and mouse and keyboard input
# through xdotool. Sourced by the tests in tests/e2e/ and
# bench/player/player_bench.sh.
#
# Call le_setup first. It makes a private 0700 directory for every file and
# runtime folder, and stops every process started through these functions
# (newest first) and removes the directory when the script exits.
# TOLVERA_KEEP_TMP=1 keeps the directory for a look afterwards.
#
# Functions that start a process record it in le_pids and set LE_PID; they
# must run in the script's own shell (not inside $(...)), or the record is
# lost with the subshell.

# Where the player's widgets are: position and size in client-area pixels
# (see app/Unit1.cpp).
LE_EDIT_X=48 LE_EDIT_Y=24 LE_EDIT_W=233 LE_EDIT_H=21
LE_BUTTON_X=88 LE_BUTTON_Y=64 LE_BUTTON_W=129 LE_BUTTON_H=33

# What the window's title says once the station plays (app/Unit1.cpp).
LE_PLAYING_TITLE="缓冲完成，正在播放。"
# The tests' station: an 880 Hz tone under noise, as 64 kbit/s MP3.
LE_STATION_FILE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures" && pwd)/tone880_noise_44k1_stereo_64k.mp3

LE_NAME=${LE_NAME:-$(basename "$0")}
le_pids=()
le_dir=""
le_sleeper=""

le_say() { printf '%s: %s\n' "$LE_NAME" "$*" >&2; }
le_die() { le_say "$*"; exit 1; }

# Fails naming every command in the arguments that is not on PATH.
le_require() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ "${#missing[@]}" -eq 0 ] ||
    le_die "missing ${missing[*]} (tools/setup.sh --tests installs them)"
}

# The arguments of a test that plays the tests' station:
# TOLVERA_BINARY TOLVERA_TEST_ICECAST_BINARY, into player and station.
le_player_and_station() {
  if [ $# -ne 2 ]; then
    echo "usage: $0 TOLVERA_BINARY TOLVERA_TEST_ICECAST_BINARY" >&2
    exit 2
  fi
  player=$1
  station=$2
}

le_now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# Sleeps $1 seconds; unlike a plain sleep, SIGINT and SIGTERM end the
# script (and so clean up) at once rather than after the sleep.
le_sleep() {
  sleep "$1" &
  le_sleeper=$!
  wait "$le_sleeper" || true
  le_sleeper=""
}

# Sleeps until $1 (milliseconds, as le_now_ms counts them).
le_sleep_until() {
  local left=$(($1 - $(le_now_ms)))
  if ((left > 0)); then
    le_sleep "$((left / 1000)).$(printf %03d $((left % 1000)))"
  fi
}

le_setup() {
  le_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvera-listener.XXXXXX")
  chmod 700 "$le_dir"
  mkdir -m 700 "$le_dir/xdg" "$le_dir/conf" "$le_dir/home"
  export XDG_RUNTIME_DIR=$le_dir/xdg XDG_CONFIG_HOME=$le_dir/conf
  export HOME=$le_dir/home
  # Nothing of the caller's desktop: no display, sound server or session.
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY PULSE_SERVER SESSION_MANAGER
  # A bus address that leads nowhere, so that neither PulseAudio nor Qt
  # autolaunches a dbus-daemon that nobody would stop.
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$le_dir/no-bus
  export LC_ALL=C.UTF-8
  trap le_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Runs a command in the background with its output in $le_dir/NAME.log.
le_start() {
  local name=$1
  shift
  "$@" >"$le_dir/$name.log" 2>&1 &
  LE_PID=$!
  le_pids+=("$LE_PID")
}

le_alive() { kill -0 "$1" 2>/dev/null; }

# Sends a signal (TERM unless given) and waits up to 5 s for the process to
# end, then kills it. Returns its exit status.
le_stop() {
  local pid=$1 signal=${2:-TERM} i
  if le_alive "$pid"; then
    kill -s "$signal" "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      le_alive "$pid" || break
      sleep 0.05
    done
    le_alive "$pid" && kill -s KILL "$pid" 2>/dev/null
  fi
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  return "$status"
}

le_cleanup() {
  local i
  trap - EXIT INT TERM
  if [ -n "$le_sleeper" ]; then kill "$le_sleeper" 2>/dev/null || true; fi
  for ((i = ${#le_pids[@]} - 1; i >= 0; i--)); do
    le_stop "${le_pids[i]}" || true
  done
  le_pids=()
  if [ -n "$le_dir" ] && [ "${TOLVERA_KEEP_TMP:-0}" != 1 ]; then
    rm -rf "$le_dir"
  elif [ -n "$le_dir" ]; then
    le_say "kept $le_dir"
  fi
}

# Waits up to $1 seconds for the command in the remaining arguments to
# succeed.
le_wait_for() {
  local deadline=$(($(le_now_ms) + $1 * 1000))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(le_now_ms)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Starts Xvfb on a display number it picks itself and exports DISPLAY.
le_start_x() {
  le_start xvfb Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 \
    3>"$le_dir/display"
  local pid=$LE_PID
  le_wait_for 15 test -s "$le_dir/display" ||
    le_die "Xvfb did not start: $(cat "$le_dir/xvfb.log")"
  le_alive "$pid" || le_die "Xvfb ended: $(cat "$le_dir/xvfb.log")"
  export DISPLAY=:$(tr -dc 0-9 <"$le_dir/display")
}

# Starts PulseAudio with one null sink, test_sink, as the default sink and
# exports PULSE_SERVER, which every client (SDL too) then uses.
le_start_pulse() {
  mkdir -p "$XDG_CONFIG_HOME/pulse"
  echo "autospawn = no" >"$XDG_CONFIG_HOME/pulse/client.conf"
  le_start pulse pulseaudio --daemonize=no --use-pid-file=no --system=false \
    --exit-idle-time=-1 --realtime=no --high-priority=no -n \
    --load="module-null-sink sink_name=test_sink rate=44100 channels=2" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$le_dir/pulse.sock"
  local pid=$LE_PID
  export PULSE_SERVER=unix:$le_dir/pulse.sock
  le_wait_for 15 pactl info ||
    le_die "PulseAudio did not start: $(cat "$le_dir/pulse.log")"
  le_alive "$pid" || le_die "PulseAudio ended: $(cat "$le_dir/pulse.log")"
  pactl set-default-sink test_sink
}

# Starts the icecast2 test station (the binary and its options in the
# arguments) and sets LE_URL to its listener address once it is on air.
le_start_station() {
  le_start station "$@"
  local pid=$LE_PID
  le_wait_for 30 grep -q '^http' "$le_dir/station.log" || {
    le_say "the station did not come on air: $(cat "$le_dir/station.log")"
    exit 1
  }
  LE_URL=$(grep -m1 '^http' "$le_dir/station.log")
  case $LE_URL in
    http://127.0.0.1:*) ;;
    *) le_die "the station is not on loopback: $LE_URL" ;;
  esac
}

# An idle null sink stalls a new stream once for up to about two seconds;
# a reader of its monitor that starts first keeps it running.
le_prime_sink() {
  parec --latency-msec=20 -d test_sink.monitor >/dev/null \
    2>"$le_dir/sink-reader.log" &
  le_pids+=("$!")
  le_sleep 2
}

# Starts the player (its binary in $1) and sets LE_PLAYER_PID and LE_WID,
# its window, once the window is mapped. $2 is the SDL_AUDIODRIVER it gets:
# by default SDL's PulseAudio driver; empty, the library picks its output
# as on a desktop.
le_start_player() {
  le_start player env QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER="${2-pulseaudio}" "$1"
  LE_PLAYER_PID=$LE_PID
  LE_WID=$(timeout 20 xdotool search --sync --onlyvisible --name '^Form1$' |
    head -n 1) || true
  [ -n "$LE_WID" ] || {
    le_say "the player's window did not appear; its output:"
    cat "$le_dir/player.log" >&2
    exit 1
  }
}

# Clicks at a widget's centre: le_click_at X Y W H.
le_click_at() {
  xdotool mousemove --window "$LE_WID" $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1
}

# The edit box's text, copied through the clipboard; empty if none came.
le_edit_text() {
  le_click_at $LE_EDIT_X $LE_EDIT_Y $LE_EDIT_W $LE_EDIT_H
  xdotool key --window "$LE_WID" ctrl+a ctrl+c
  sleep 0.1
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}

# Replaces the edit box's text with $1, as a listener would: click into it,
# select all, type. Checks the text that arrived and retries twice; sets
# LE_EDIT_TEXT to the last text read back; fails if it never matched.
le_enter_url() {
  local attempt
  for attempt in 1 2 3; do
    le_click_at $LE_EDIT_X $LE_EDIT_Y $LE_EDIT_W $LE_EDIT_H
    xdotool key --window "$LE_WID" ctrl+a
    xdotool type --window "$LE_WID" --delay 5 "$1"
    sleep 0.1
    LE_EDIT_TEXT=$(le_edit_text)
    [ "$LE_EDIT_TEXT" = "$1" ] && return 0
  done
  return 1
}

le_click_play() {
  le_click_at $LE_BUTTON_X $LE_BUTTON_Y $LE_BUTTON_W $LE_BUTTON_H
}

# Follows the window's title in the background: xprop reports the title on
# every change of the property (no polling), one line each, in
# $le_dir/title-spy.log.
le_watch_title() {
  le_start title-spy stdbuf -oL xprop -id "$LE_WID" -spy _NET_WM_NAME
}

# Turns an xprop line into the title it reports.
le_title_of() {
  local line=${1#*) = \"}
  printf '%s\n' "${line%\"}"
}

# The titles reported so far, in order, each once where it repeats.
le_titles() {
  local line
  while IFS= read -r line; do
    le_title_of "$line"
  done <"$le_dir/title-spy.log" | uniq
}

# The last title reported so far (shell built-ins only: it runs often).
le_last_title() {
  local line last=""
  while IFS= read -r line; do last=$line; done <"$le_dir/title-spy.log"
  if [ -n "$last" ]; then le_title_of "$last"; fi
}

# Names of the visible windows, one a line (for failure reports: a message
# box of the player shows up here).
le_window_names() {
  local id
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    printf '%s "%s"\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# User plus system CPU seconds of process $1 so far, from /proc/PID/stat.
le_cpu_seconds() {
  local stat rest ticks
  stat=$(<"/proc/$1/stat")
  rest=${stat##*) }  # the fields after the command name
  ticks=$(getconf CLK_TCK)
  awk -v t="$ticks" '{ printf "%.2f\n", ($12 + $13) / t }' <<<"$rest"
}

# Peak resident set size of process $1 in MB (VmHWM).
le_peak_rss_mb() {
  awk '/^VmHWM:/ { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status"
}
