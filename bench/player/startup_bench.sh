#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up: the time from exec to the window being mapped, and the peak
# memory at that moment, for
#   (a) a minimal Qt 6 Widgets window with the player's two controls
#       (bench/player/minimal_window.cpp): the reference;
#   (b) the player with a PulseAudio server answering (a private server with
#       a null sink, as the end-to-end test starts it);
#   (c) the player with no sound server (PULSE_SERVER names a socket nobody
#       listens on): the library falls back to SDL;
#   (d) the player with the sound server and a session bus (a private
#       dbus-daemon; left out without one), where the player publishes
#       itself and its media controls, as on a desktop. The other rows have
#       no bus.
# On a private Xvfb with no window manager, runs interleaved (a, b, c, a,
# b, c, ...) after one warm-up round that is not counted, so that a slow
# stretch of the machine touches every row alike. Medians of RUNS.
#
#   bench/player/startup_bench.sh [--runs N] [--build DIR] [--parts] [[NAME=]PLAYER...]
#
# PLAYER: the player's binary (build/app/tolvera by default); with several
# (compare.sh passes an old and a new build), each gets rows (b) to (d),
# labelled NAME (by default "tolvera", or "tolvera 1", "tolvera 2", ...)
# and placed beside each other. DIR: the build that holds map_timer and
# minimal_window (build/ by default). N: 10 by default.
#
# --parts adds rows that show where the player's extra cost comes from: the
# minimal window with the shared libraries of the first player's audio
# library preloaded (LD_PRELOAD), all of them and the trees of libcurl,
# SDL2 and libpulse alone. Loading costs what such a row adds to the
# minimal one; what the player adds beyond "minimal + audio library" is its
# own start-up work (BASS_Init and the window). Then, for each player row,
# the player's own steps from its start-up marks (app/StartupMarks.h): the
# median time from the mark before to each mark (the first, "main", is exec
# to main: the dynamic loader and static initialisers; the last, "mapped",
# is the X server's map), with how much the peak memory grew in the step
# (the steps are in the order of time: one made on another thread, such as
# "bass-init", counts from the mark before it on any thread);
# and the memory at the map by what holds it (smaps of the last run: each
# shared library, the heap, the rest), beside the minimal window's.
#
# The timer (bench/player/map_timer.cpp) watches the root window for
# MapNotify: the server reports the map the moment it happens, so a figure
# is exact to well under a millisecond. "on-CPU" is the program's CPU time
# up to the map (median), which a busy machine disturbs less; "peak MB" its
# VmHWM at the map (median). The player's own window is "Form1"; a run
# that maps anything else (the "cannot initialise" box) is reported and
# fails the benchmark.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
runs=10
parts=no
build=$repo/build
players=() names=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --parts) parts=yes; shift ;;
    -h | --help)
      awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *=*) names+=("${1%%=*}"); players+=("${1#*=}"); shift ;;
    *) names+=(""); players+=("$1"); shift ;;
  esac
done
case $runs in
  '' | *[!0-9]* | 0) echo "$0: --runs takes a positive number" >&2; exit 2 ;;
esac
[ "${#players[@]}" -gt 0 ] || { players=("$build/app/tolvera"); names=(""); }
for i in "${!players[@]}"; do
  if [ -z "${names[i]}" ]; then
    names[i]=tolvera
    if [ "${#players[@]}" -gt 1 ]; then names[i]="tolvera $((i + 1))"; fi
  fi
done
timer=$build/bench/player/map_timer
minimal=$build/bench/player/minimal_window
for binary in "$timer" "$minimal" "${players[@]}"; do
  [ -x "$binary" ] || {
    echo "$0: no $binary; build with -DTOLVERA_BUILD_TESTS=ON" >&2
    exit 1
  }
done

# Goals and the figures last measured before this benchmark existed.
# Goals against the minimal window of the same run: at most this many times
# its time and this many MB over its peak, with a sound server; and the
# ratios last measured before the player's start-up was trimmed.
readonly goal_ratio=1.3 goal_extra_mb=6
readonly last_server="1.74x, +14.6 MB" last_no_server="2.20x, +16.7 MB"
readonly last_bus="1.84x, +14.6 MB"

source "$repo/tests/e2e/listener_env.sh"
le_require Xvfb pulseaudio pactl
le_setup
le_start_x
le_start_pulse
server=$PULSE_SERVER
nowhere=unix:$le_dir/no-server.sock
no_bus=$DBUS_SESSION_BUS_ADDRESS
session_bus=""
if command -v dbus-daemon >/dev/null 2>&1; then
  source "$repo/tests/e2e/session_bus.sh"
  le_start_session_bus
  session_bus=$DBUS_SESSION_BUS_ADDRESS
  export DBUS_SESSION_BUS_ADDRESS=$no_bus
fi
# With no sound server the library opens SDL, and SDL an ALSA device; this
# machine may have no sound card, so ALSA's default device is its null
# device here, as on an ALSA-only machine whose card takes anything. The
# other rows never open ALSA.
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
export QT_QPA_PLATFORM=xcb
unset SDL_AUDIODRIVER

# The rows: a label, the PulseAudio address the program gets, the binary,
# what it preloads, its session bus.
labels=(minimal) servers=("$server") binaries=("$minimal") preloads=("") buses=("$no_bus")
if [ "$parts" = yes ]; then
  # The library the player links, or else the one of the build (a player
  # that opens it at run time links none).
  library=$(ldd "${players[0]}" | awk '$1 ~ /^libtolvera-bass/ { print $3 }')
  [ -n "$library" ] || library=$build/audio/libtolvera-bass.so.1
  [ -e "$library" ] || le_die "no libtolvera-bass for ${players[0]}"
  labels+=("minimal + audio library")
  preloads+=("$library")
  for dependency in libcurl.so libSDL2-2.0.so libpulse.so; do
    path=$(ldd "$library" | awk -v name="$dependency" 'index($1, name) == 1 { print $3 }')
    [ -n "$path" ] || continue
    labels+=("minimal + ${dependency%.so}")
    preloads+=("$path")
  done
  for ((i = ${#servers[@]}; i < ${#labels[@]}; i++)); do
    servers+=("$server")
    binaries+=("$minimal")
    buses+=("$no_bus")
  done
fi
conditions=(server "no server")
[ -z "$session_bus" ] || conditions+=("server, bus")
for condition in "${conditions[@]}"; do
  for i in "${!players[@]}"; do
    labels+=("${names[i]}, $condition")
    if [ "$condition" = "no server" ]; then servers+=("$nowhere"); else servers+=("$server"); fi
    if [ "$condition" = "server, bus" ]; then buses+=("$session_bus"); else buses+=("$no_bus"); fi
    binaries+=("${players[i]}")
    preloads+=("")
  done
done

# One run of row $1; appends "MS CPU_MS PEAK_KB" to $le_dir/row$1 unless
# $2 is warm-up.
run_row() {
  local row=$1 line ms cpu peak start title marks=""
  if [ "$parts" = yes ] && [[ ${labels[row]} != minimal* ]]; then
    marks=$le_dir/marks$row
    rm -f "$marks"
  fi
  line=$(PULSE_SERVER=${servers[row]} LD_PRELOAD=${preloads[row]} \
    DBUS_SESSION_BUS_ADDRESS=${buses[row]} \
    TOLVERA_STARTUP_MARKS=$marks "$timer" --smaps "$le_dir/smaps$row" "${binaries[row]}" \
    2>>"$le_dir/row$row.log") ||
    le_die "${labels[row]}: no window; $(tail -n 5 "$le_dir/row$row.log")"
  ms=${line#map_ms=}; ms=${ms%% *}
  cpu=${line#*cpu_ms=}; cpu=${cpu%% *}
  peak=${line#*peak_rss_kb=}; peak=${peak%% *}
  start=${line#*start_ns=}; start=${start%% *}
  title=${line#*title=}
  [ "$title" = Form1 ] ||
    le_die "${labels[row]}: the window mapped first is \"$title\", not Form1"
  [ "${2:-}" = warm-up ] && return
  echo "$ms $cpu $peak" >>"$le_dir/row$row"
  # The marks as steps, "NAME MS PEAK_KB" in the order of time, ending with
  # the map; appended to the row's steps, one run after another. A mark
  # made after the map (before the timer stopped the program) is left out.
  if [ -n "$marks" ] && [ -s "$marks" ]; then
    sort -k2,2n "$marks" | awk -v start="$start" -v map="$ms" -v peak="$peak" '
      ($2 - start) / 1e6 <= map { printf "%s %.3f %d\n", $1, ($2 - start) / 1e6, $3 }
      END { printf "mapped %s %d\n", map, peak }' >>"$le_dir/steps$row"
  fi
}

for row in "${!labels[@]}"; do run_row "$row" warm-up; done
for ((run = 0; run < runs; run++)); do
  for row in "${!labels[@]}"; do run_row "$row"; done
done

# The median of the numbers on standard input, one a line.
median() {
  sort -n | awk '{ v[NR] = $1 }
    END { printf "%.1f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "MEDIAN_MS MIN_MS MAX_MS MEDIAN_CPU_MS MEDIAN_PEAK_MB" of a row's file.
summarise() {
  local ms cpu kb
  ms=$(cut -d' ' -f1 "$1" | median)
  cpu=$(cut -d' ' -f2 "$1" | median)
  kb=$(cut -d' ' -f3 "$1" | median)
  sort -n "$1" | awk -v m="$ms" -v c="$cpu" -v k="$kb" '{ v[NR] = $1 }
    END { printf "%s %.1f %.1f %s %.1f\n", m, v[1], v[NR], c, k / 1024 }'
}

at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

echo
echo "Start-up: exec to the window mapped (Xvfb, no window manager), $runs runs each"
printf '%-24s %9s %7s %7s %7s %8s  %-15s %-32s %s\n' program "median ms" min max \
  on-CPU "peak MB" "vs minimal" goal "last measured"
read -r reference_ms _ _ _ reference_mb < <(summarise "$le_dir/row0")
goal_ms=$(awk -v m="$reference_ms" -v r="$goal_ratio" 'BEGIN { printf "%.1f", m * r }')
goal_mb=$(awk -v m="$reference_mb" -v e="$goal_extra_mb" 'BEGIN { printf "%.1f", m + e }')
for row in "${!labels[@]}"; do
  read -r median low high cpu mb < <(summarise "$le_dir/row$row")
  versus=$(awk -v m="$median" -v r="$reference_ms" -v b="$mb" -v rb="$reference_mb" \
    'BEGIN { printf "%.2fx, %+.1f MB", m / r, b - rb }')
  goal="" last=""
  case ${labels[row]} in
    minimal) goal="(reference)" versus="" ;;
    "minimal + "*) goal="(loading only)" ;;
    *", no server") goal="(SDL fallback)" last=$last_no_server ;;
    *", server, bus") last=$last_bus ;;
    *) last=$last_server ;;
  esac
  if [ -z "$goal" ]; then
    verdict=met
    at_most "$median" "$goal_ms" && at_most "$mb" "$goal_mb" || verdict=missed
    goal="<= ${goal_ratio}x, +$goal_extra_mb MB: $verdict"
  fi
  printf '%-24s %9s %7s %7s %7s %8s  %-15s %-32s %s\n' "${labels[row]}" "$median" "$low" \
    "$high" "$cpu" "$mb" "$versus" "$goal" "$last"
done
if [ "${#players[@]}" -gt 1 ]; then
  for i in "${!players[@]}"; do echo "${names[i]}: ${players[i]}"; done
fi

[ "$parts" = yes ] || exit 0

# Each player row's steps: the median time of each step (from the mark
# before it) and the median growth of the peak memory in it, in the order
# the steps first came.
echo
echo "Where the player's start-up goes (medians of $runs runs; ms from the step before)"
for row in "${!labels[@]}"; do
  [ -s "$le_dir/steps$row" ] || continue
  echo "${labels[row]}:"
  awk '
    $1 == "main" { run++; previous_ms = 0; previous_kb = 0 }
    {
      if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 }
      taken[$1, run] = $2 - previous_ms
      grown[$1, run] = (previous_kb > 0) ? $3 - previous_kb : $3
      at[$1, run] = $2
      previous_ms = $2; previous_kb = $3
      runs = run
    }
    function median(table, name,   values, n, i, j, t) {
      n = 0
      for (i = 1; i <= runs; i++) if ((name, i) in table) values[++n] = table[name, i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
        t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
      }
      return n == 0 ? 0 : (n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2)
    }
    END {
      printf "  %-16s %9s %9s %11s\n", "step", "ms", "at ms", "peak +MB"
      for (i = 1; i <= count; i++) {
        name = order[i]
        printf "  %-16s %9.1f %9.1f %11.1f\n", name, median(taken, name), median(at, name),
          median(grown, name) / 1024
      }
    }' "$le_dir/steps$row"
done

# Resident memory at the map by mapping (the last run of each row): what
# the player holds beyond the minimal window, largest first.
resident_by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anonymous]" : $6; sub(/.*\//, "", name); next }
    /^Rss:/ { rss[name] += $2 }
    END { for (name in rss) print name, rss[name] }' "$1" | sort
}
resident_by_mapping "$le_dir/smaps0" >"$le_dir/resident0"
echo
echo "Resident memory at the map, beyond the minimal window's (KB; the last run)"
for row in "${!labels[@]}"; do
  [[ ${labels[row]} == minimal* ]] && continue
  resident_by_mapping "$le_dir/smaps$row" >"$le_dir/resident$row"
  echo "${labels[row]}:"
  join -a 1 -e 0 -o 0,1.2,2.2 "$le_dir/resident$row" "$le_dir/resident0" |
    awk '{ extra = $2 - $3; total += extra; if (extra >= 64) printf "  %7d  %s\n", extra, $1 }
      END { printf "  %7d  in all\n", total }' | sort -rn | head -n 25
done
