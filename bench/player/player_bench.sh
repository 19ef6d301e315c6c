#!/usr/bin/env bash
# CPU time and peak memory of the whole player process while it plays a
# 64 kbit/s icecast2 station into a PulseAudio null sink for a fixed time,
# beside mpg123 and mpv playing the same station to the same sound server
# for the same time, one after another. The player is driven as a listener
# drives it (Xvfb, xdotool: type the address, click "play").
#
#   bench/player/player_bench.sh [SECONDS [BUILD_DIR]]
#
# SECONDS of playing per program, 20 by default. BUILD_DIR (build/ by
# default) holds the player and the test station; tools/setup.sh --tests
# builds both. Installs mpg123, mpv and the test tools when missing.
#
# CPU is user plus system time from /proc/PID/stat, peak memory VmHWM from
# /proc/PID/status, both read just before the program is stopped. The
# player's figures cover its whole life: start-up, the window, the typing,
# then SECONDS from the click on.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${2:-$repo/build}
player=$build/app/tolvera
station=$build/tests/support/tolvera-test-icecast
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS [BUILD_DIR]]" >&2; exit 2 ;;
esac
for binary in "$player" "$station"; do
  [ -x "$binary" ] || {
    echo "$0: no $binary; build it with tools/setup.sh --tests" >&2
    exit 1
  }
done

# mpg123 and mpv serve this benchmark only; the rest is what the
# end-to-end test needs too.
packages=(mpg123 mpv)
while read -r package; do
  [ -n "$package" ] && packages+=("$package")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$repo/tools/packages-test-e2e.txt")
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

source "$repo/tests/e2e/listener_env.sh"
le_require Xvfb xdotool xprop xclip stdbuf pulseaudio pactl parec mpg123 mpv
le_setup
le_start_station "$station"
le_start_x
le_start_pulse
le_prime_sink

names=() cpus=() rsss=()

# Lets process $2 (named $1) play until $3 (ms) + SECONDS, checks that it
# still plays to the sound server, records its CPU and peak memory and
# stops it.
measure() {
  local name=$1 pid=$2 since=$3
  le_sleep_until $((since + seconds * 1000))
  if ! le_alive "$pid"; then
    le_say "$name ended early:"
    tail -n 20 "$le_dir/$name.log" >&2
    exit 1
  fi
  # The sink reader records the monitor; a player is a stream into the sink.
  [ -n "$(pactl list short sink-inputs)" ] ||
    le_die "$name plays nothing into the sound server"
  names+=("$name")
  cpus+=("$(le_cpu_seconds "$pid")")
  rsss+=("$(le_peak_rss_mb "$pid")")
  le_stop "$pid" || true
}

# The player: window up, address typed, then the click.
le_start_player "$player"
le_enter_url "$LE_URL" ||
  le_die "typed $LE_URL into the edit box, but it holds \"$LE_EDIT_TEXT\""
le_watch_title
spy=$LE_PID
startup_cpu=$(le_cpu_seconds "$LE_PLAYER_PID")
le_click_play
clicked=$(le_now_ms)
playing_title="缓冲完成，正在播放。"
until [ "$(le_last_title)" = "$playing_title" ]; do
  if (($(le_now_ms) > clicked + seconds * 1000)); then
    le_say "warning: the player's title is \"$(le_last_title)\", not \"$playing_title\""
    break
  fi
  sleep 0.05
done
# Where the player's time goes: its threads, read just before it stops.
player_threads() {
  local task stat rest ticks
  ticks=$(getconf CLK_TCK)
  for task in /proc/"$1"/task/*; do
    stat=$(<"$task/stat") || continue
    rest=${stat##*) }
    awk -v t="$ticks" -v name="$(<"$task/comm")" \
      '{ if ($12 + $13 > 0) printf "  %-16s %5.2f s\n", name, ($12 + $13) / t }' <<<"$rest"
  done
}
threads=$(le_sleep_until $((clicked + seconds * 1000)); player_threads "$LE_PLAYER_PID")
measure tolvera "$LE_PLAYER_PID" "$clicked"
le_stop "$spy" || true

le_start mpg123 mpg123 -q -o pulse "$LE_URL"
measure mpg123 "$LE_PID" "$(le_now_ms)"

le_start mpv mpv --no-config --no-video --ao=pulse "$LE_URL"
measure mpv "$LE_PID" "$(le_now_ms)"

echo "$seconds s of a 64 kbit/s icecast2 stream into a PulseAudio null sink"
printf '%-8s %7s %12s %14s\n' program "CPU s" "peak RSS MB" "tolvera/this"
for i in "${!names[@]}"; do
  ratio=$(awk -v a="${cpus[0]}" -v b="${cpus[i]}" \
    'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  ((i == 0)) && ratio=""
  printf '%-8s %7s %12s %14s\n' "${names[i]}" "${cpus[i]}" "${rsss[i]}" "$ratio"
done
echo "tolvera: ${startup_cpu} s before the click (start-up, window, typing); by thread:"
echo "$threads"
awk -v p="${cpus[0]}" -v a="${cpus[1]}" -v b="${cpus[2]}" 'BEGIN {
  if (p < a && p < b) print "tolvera uses less CPU than both."
  else print "tolvera does not use less CPU than both."
}'
