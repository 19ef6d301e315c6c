#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The player's cost beside other PulseAudio clients, all on the same 64
# kbit/s icecast2 test station and the same private PulseAudio null sink,
# one program after another. The player is driven as a listener drives it
# (Xvfb, xdotool: type the address, click "play") and picks its sound
# output as it does on a desktop (SDL_AUDIODRIVER empty: PulseAudio).
#
#   bench/player/player_bench.sh [SECONDS [BUILD_DIR]]
#
# SECONDS (20 by default, at least 10) is both the length of each steady
# window and of the whole-life listen. BUILD_DIR (build/ by default) holds
# the player and the test station; tools/setup.sh --tests builds both.
# Installs mpg123, mpv and the test tools when missing.
#
# Two tables:
#   Steady state: CPU seconds per minute and wake-ups per second over
#   SECONDS, after a few seconds of settling, for the player playing, the
#   player idle (its window open, nothing played yet; and after its stream
#   was freed), mpg123, mpv, and pacat playing the station's audio as PCM
#   with a two-second buffer and one-second requests (the floor: a client
#   that only hands PCM to the server). The player's playing figures are
#   also broken down by thread.
#   Whole life: CPU and peak memory of a listen of SECONDS, from start-up
#   on (for the player: start-up, window, typing, then SECONDS from the
#   click).
#
# Wake-ups are context switches, voluntary and not, summed over
# /proc/PID/task/*/status. CPU is utime+stime from /proc/PID/stat (in
# clock ticks, 10 ms apiece: 0.03 s/min over a 20 s window), with the
# threads' exact on-CPU time from /proc/PID/task/*/schedstat beside it.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${2:-$repo/build}
player=$build/app/tolvera
station=$build/tests/support/tolvera-test-icecast
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS [BUILD_DIR]]" >&2; exit 2 ;;
esac
((seconds >= 10)) || { echo "$0: SECONDS must be at least 10" >&2; exit 2; }
for binary in "$player" "$station"; do
  [ -x "$binary" ] || {
    echo "$0: no $binary; build it with tools/setup.sh --tests" >&2
    exit 1
  }
done
readonly settle=6  # seconds from a program's start (the click) to its window

# Goals for the player.
readonly goal_playing_cpu=0.10  # CPU s per minute
readonly goal_playing_wakeups=10
readonly goal_idle_wakeups=1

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
le_require Xvfb xdotool xprop xclip stdbuf pulseaudio pactl parec pacat \
  mpg123 mpv
le_setup
le_start_station "$station"
le_start_x
le_start_pulse
le_prime_sink
ticks_per_second=$(getconf CLK_TCK)

# The floor's audio: the station's tone as 44.1 kHz stereo PCM, repeated
# to outlast the settling and the window.
fixture=$repo/tests/fixtures/tone880_44k1_stereo_64k.mp3
pcm=$le_dir/tone.raw
mpg123 -q -s -r 44100 --stereo "$fixture" >"$le_dir/once.raw" 2>/dev/null ||
  le_die "mpg123 could not decode $fixture"
for ((i = 0; i < (settle + 2 * seconds) / 10 + 2; i++)); do
  cat "$le_dir/once.raw"
done >"$pcm"

# A snapshot of process $1: a line "process TICKS" (utime+stime of the
# whole process, ended threads included), then a line per thread: "TID
# TICKS NANOSECONDS SWITCHES NAME".
snapshot() {
  local pid=$1 task stat rest name switches ns
  stat=$(<"/proc/$pid/stat")
  rest=${stat##*) }
  awk '{ print "process", $12 + $13 }' <<<"$rest"
  for task in /proc/"$pid"/task/*; do
    { stat=$(<"$task/stat") && name=$(<"$task/comm") &&
      ns=$(<"$task/schedstat") &&
      switches=$(awk '/ctxt_switches/ { n += $2 } END { print n }' \
        "$task/status"); } 2>/dev/null || continue
    rest=${stat##*) }
    awk -v tid="${task##*/}" -v ns="${ns%% *}" -v sw="$switches" \
      -v name="${name// /_}" '{ print tid, $12 + $13, ns, sw, name }' <<<"$rest"
  done
}

# Figures between two snapshots ($1 and $2, files) taken $3 ms apart:
# "CPU_S_PER_MIN ON_CPU_S_PER_MIN WAKEUPS_PER_S". With $4 = threads, a
# line per thread name instead (threads of one name summed): "NAME
# CPU ON_CPU WAKEUPS". A thread that started in between counts from zero.
compare() {
  awk -v ms="$3" -v t="$ticks_per_second" -v mode="${4:-total}" '
    FNR == NR {
      if ($1 == "process") p0 = $2; else { c0[$1] = $2; n0[$1] = $3; s0[$1] = $4 }
      next
    }
    $1 == "process" { p1 = $2; next }
    {
      dc = $2 - c0[$1]; dn = $3 - n0[$1]; ds = $4 - s0[$1]
      cpu[$5] += dc; ns[$5] += dn; sw[$5] += ds
      ns_total += dn; sw_total += ds
    }
    END {
      s = ms / 1000
      if (mode == "threads") {
        for (name in cpu)
          printf "%s %.3f %.3f %.1f\n", name, cpu[name] / t * 60 / s,
            ns[name] / 1e9 * 60 / s, sw[name] / s
      } else {
        printf "%.3f %.3f %.1f\n", (p1 - p0) / t * 60 / s,
          ns_total / 1e9 * 60 / s, sw_total / s
      }
    }' "$1" "$2"
}

# On-CPU milliseconds of the live threads of process $1 (schedstat).
on_cpu_ms() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null |
    awk '{ ns += $1 } END { printf "%.0f\n", ns / 1e6 }'
}

# Steady-state window of process $1: snapshots at $2 and $2 + SECONDS
# (ms, as le_now_ms counts); leaves the snapshots in $le_dir/$3.a and .b
# and sets window_ms to the time between them.
steady_window() {
  local pid=$1 from=$2 tag=$3 start
  le_sleep_until "$from"
  start=$(le_now_ms)
  snapshot "$pid" >"$le_dir/$tag.a"
  le_sleep_until $((start + seconds * 1000))
  snapshot "$pid" >"$le_dir/$tag.b"
  window_ms=$(($(le_now_ms) - start))
}

steady_names=() steady_figures=() steady_goals=()
life_names=() life_cpus=() life_rsss=()

# Adds a steady-state row: name, snapshot tag, goal text.
add_steady() {
  steady_names+=("$1")
  steady_figures+=("$(compare "$le_dir/$2.a" "$le_dir/$2.b" "$window_ms")")
  steady_goals+=("$3")
}

# Fails unless process $2 (named $1) runs and some program plays into the
# sound server.
check_playing() {
  if ! le_alive "$2"; then
    le_say "$1 ended early:"
    tail -n 20 "$le_dir/$1.log" >&2
    exit 1
  fi
  # The sink reader records the monitor; a player is a stream into the sink.
  [ -n "$(pactl list short sink-inputs)" ] ||
    le_die "$1 plays nothing into the sound server"
}

# Fails unless the player plays through the library's PulseAudio output
# (libpulse's thread, no SDL audio thread).
check_pulse_output() {
  local names
  names=$(cat /proc/"$1"/task/*/comm 2>/dev/null)
  grep -q '^threaded-ml' <<<"$names" && ! grep -q '^SDLAudio' <<<"$names" ||
    le_die "the player does not use the PulseAudio output; threads: $(tr '\n' ' ' <<<"$names")"
}

# Waits up to SECONDS for the window title $1; warns if it does not come.
wait_for_title() {
  local since
  since=$(le_now_ms)
  until [ "$(le_last_title)" = "$1" ]; do
    if (($(le_now_ms) > since + seconds * 1000)); then
      le_say "warning: the player's title is \"$(le_last_title)\", not \"$1\""
      return 1
    fi
    sleep 0.05
  done
}

# 1. The player idle: its window open, nothing played.
le_start_player "$player" ""
idle_pid=$LE_PLAYER_PID
steady_window "$idle_pid" $(($(le_now_ms) + settle * 1000)) idle
[ -z "$(pactl list short sink-inputs)" ] ||
  le_die "the idle player has a stream in the sound server"
check_pulse_output "$idle_pid"
add_steady "tolvera idle" idle "≤ $goal_idle_wakeups wake-up/s"
le_stop "$idle_pid" || true

# 2. The player listening: whole life up to SECONDS after the click, the
# steady window from the click plus settling on; then the stream freed
# (a second request to an address that refuses, whose failure box is
# dismissed) and idle again.
le_start_player "$player" ""
le_sleep 0.5
shown_ms=$(on_cpu_ms "$LE_PLAYER_PID")
le_enter_url "$LE_URL" ||
  le_die "typed $LE_URL into the edit box, but it holds \"$LE_EDIT_TEXT\""
le_watch_title
spy=$LE_PID
startup_cpu=$(le_cpu_seconds "$LE_PLAYER_PID")
typed_ms=$(on_cpu_ms "$LE_PLAYER_PID")
le_click_play
clicked=$(le_now_ms)
playing_note=""
wait_for_title "$LE_PLAYING_TITLE" ||
  playing_note="The title stayed at \"$(le_last_title)\": the player's buffering loop was still polling."
le_sleep_until $((clicked + settle * 1000))
window_start=$(le_now_ms)
snapshot "$LE_PLAYER_PID" >"$le_dir/playing.a"
le_sleep_until $((clicked + seconds * 1000))
check_playing tolvera "$LE_PLAYER_PID"
check_pulse_output "$LE_PLAYER_PID"
life_names+=(tolvera)
life_cpus+=("$(le_cpu_seconds "$LE_PLAYER_PID")")
life_rsss+=("$(le_peak_rss_mb "$LE_PLAYER_PID")")
le_sleep_until $((window_start + seconds * 1000))
snapshot "$LE_PLAYER_PID" >"$le_dir/playing.b"
window_ms=$(($(le_now_ms) - window_start))
check_playing tolvera "$LE_PLAYER_PID"
add_steady "tolvera playing" playing \
  "≤ $goal_playing_cpu s/min, ≤ $goal_playing_wakeups/s"
by_thread=$(compare "$le_dir/playing.a" "$le_dir/playing.b" "$window_ms" threads |
  sort -k4,4nr)

refused_url=http://127.0.0.1:1/
freed_title="出问题：11"
le_enter_url "$refused_url" ||
  le_die "typed $refused_url into the edit box, but it holds \"$LE_EDIT_TEXT\""
le_click_play
box=$(timeout 20 xdotool search --sync --onlyvisible --name '^11$' | head -n 1) ||
  true
[ -n "$box" ] || le_die "no failure box for $refused_url; windows: $(le_window_names)"
# Keys sent to the box itself (xdotool key --window) fail with BadWindow;
# with the pointer over it, a typed Return reaches it (no window manager:
# the keyboard follows the pointer).
xdotool mousemove --window "$box" 10 10 key Return
wait_for_title "$freed_title" ||
  le_die "the failure box was not dismissed; windows: $(le_window_names)"
steady_window "$LE_PLAYER_PID" $(($(le_now_ms) + settle * 1000)) freed
[ -z "$(pactl list short sink-inputs)" ] ||
  le_die "the player has a stream in the sound server after its stream was freed"
add_steady "tolvera idle, stream freed" freed "≤ $goal_idle_wakeups wake-up/s"
le_stop "$LE_PLAYER_PID" || true
le_stop "$spy" || true

# 3. The other programs: whole life at SECONDS after the start, the steady
# window from the start plus settling on.
measure() {
  local name=$1 pid=$2 started=$3 whole_life=$4
  le_sleep_until $((started + settle * 1000))
  local start
  start=$(le_now_ms)
  snapshot "$pid" >"$le_dir/$name.a"
  if [ "$whole_life" = whole-life ]; then
    le_sleep_until $((started + seconds * 1000))
    check_playing "$name" "$pid"
    life_names+=("$name")
    life_cpus+=("$(le_cpu_seconds "$pid")")
    life_rsss+=("$(le_peak_rss_mb "$pid")")
  fi
  le_sleep_until $((start + seconds * 1000))
  snapshot "$pid" >"$le_dir/$name.b"
  window_ms=$(($(le_now_ms) - start))
  check_playing "$name" "$pid"
  le_stop "$pid" || true
}

le_start mpg123 mpg123 -q -o pulse "$LE_URL"
measure mpg123 "$LE_PID" "$(le_now_ms)" whole-life
add_steady "mpg123 -o pulse" mpg123 ""

le_start mpv mpv --no-config --no-video --ao=pulse "$LE_URL"
measure mpv "$LE_PID" "$(le_now_ms)" whole-life
add_steady "mpv --ao=pulse" mpv ""

le_start pacat pacat --latency-msec=2000 --process-time-msec=1000 --raw \
  --format=s16le --rate=44100 --channels=2 "$pcm"
measure pacat "$LE_PID" "$(le_now_ms)" steady-only
add_steady "pacat, PCM (floor)" pacat ""

# Whether $1 (a figure) is at most $2.
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

echo
echo "Steady state: $seconds s after $settle s of settling; a 64 kbit/s icecast2"
echo "station into a PulseAudio null sink"
printf '%-27s %9s %9s %10s   %s\n' program "CPU s/min" "on-CPU" "wake-ups/s" goal
for i in "${!steady_names[@]}"; do
  read -r cpu on_cpu wakeups <<<"${steady_figures[i]}"
  verdict=""
  case ${steady_names[i]} in
    "tolvera playing")
      if at_most "$cpu" "$goal_playing_cpu" && at_most "$wakeups" "$goal_playing_wakeups"; then
        verdict=met
      else
        verdict=missed
      fi ;;
    "tolvera idle"*)
      if at_most "$wakeups" "$goal_idle_wakeups"; then verdict=met; else verdict=missed; fi ;;
  esac
  printf '%-27s %9s %9s %10s   %s%s\n' "${steady_names[i]}" "$cpu" "$on_cpu" \
    "$wakeups" "${steady_goals[i]}" "${verdict:+: $verdict}"
done
echo
echo "tolvera playing, by thread:"
printf '  %-16s %9s %9s %10s\n' thread "CPU s/min" "on-CPU" "wake-ups/s"
while read -r name cpu on_cpu wakeups; do
  printf '  %-16s %9s %9s %10s\n' "$name" "$cpu" "$on_cpu" "$wakeups"
done <<<"$by_thread"
[ -z "$playing_note" ] || echo "$playing_note"

echo
echo "Whole life: a listen of $seconds s"
printf '%-8s %7s %12s\n' program "CPU s" "peak RSS MB"
for i in "${!life_names[@]}"; do
  printf '%-8s %7s %12s\n' "${life_names[i]}" "${life_cpus[i]}" "${life_rsss[i]}"
done
echo "tolvera: ${startup_cpu} s of it before the click: on-CPU ${shown_ms} ms to the"
echo "  window shown, $((typed_ms - shown_ms)) ms typing the address and reading it back"
if awk -v p="${life_cpus[0]}" -v m="${life_cpus[1]}" 'BEGIN { exit !(p < m) }'; then
  echo "goal, less CPU than mpg123: met"
else
  echo "goal, less CPU than mpg123: missed"
fi
