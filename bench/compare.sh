#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every benchmark for two builds in one run, each figure of the old build
# beside the new one's, with the benchmark's own reference lines merged the
# same way.
#
#   bench/compare.sh [OPTIONS] OLD_BUILD_DIR NEW_BUILD_DIR
#
# Both are build directories configured with -DTOLVERA_BUILD_TESTS=ON. The
# library benchmarks (stream_bench, pulse_bench, reconnect_bench) are each
# build's own binaries, run in turns: old, new, old, new, ... (ROUNDS
# turns each), so that a slow stretch of the machine falls on both. The
# player benchmark is this checkout's bench/player/player_bench.sh run
# against each build's player and test station, in the same turns. The
# start-up benchmark runs once for both players, its runs interleaved
# within it; its timer and minimal window come from NEW_BUILD_DIR.
#
# Options (the defaults keep the whole run under 15 minutes; longer gives
# steadier figures):
#   --rounds N            turns of each build per benchmark (2)
#   --stream-seconds S    stream_bench's playback per format (8)
#   --pulse-runs N        pulse_bench's runs (5)
#   --reconnect-rounds N  reconnect_bench's outages (2)
#   --player-seconds S    player_bench.sh's windows, at least 10 (10)
#   --player-rounds N     turns of player_bench.sh, which is the longest (1)
#   --startup-runs N      start-up runs of each row (10)
#   --trickle-seconds S   trickle_bench's playback (30)
#   --only LIST           a comma-separated subset of
#                         stream,pulse,reconnect,player,startup, or trickle
#                         (a station below its pace; not run by default, as
#                         builds before it have no trickle_bench)
#   --out DIR             keep every benchmark's raw output in DIR
#
# The merged lines: a figure that came out the same in every turn is shown
# once; one that differs is shown as {old turns | new turns}, e.g.
# "median {12.1 12.4 | 12.0 12.6} ms". Lines are matched by their text
# with the figures taken out and runs of spaces made one, in the order of
# their occurrence, so a table whose rows come in another order (the
# player's threads) still lines up.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=2 stream_seconds=8 pulse_runs=5 reconnect_rounds=2
player_seconds=10 player_rounds=1 startup_runs=10 trickle_seconds=30
only=stream,pulse,reconnect,player,startup
out=""
usage() {
  echo "usage: $0 [OPTIONS] OLD_BUILD_DIR NEW_BUILD_DIR (see the script's head)" >&2
  exit 2
}
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --stream-seconds) stream_seconds=$2; shift 2 ;;
    --pulse-runs) pulse_runs=$2; shift 2 ;;
    --reconnect-rounds) reconnect_rounds=$2; shift 2 ;;
    --player-seconds) player_seconds=$2; shift 2 ;;
    --player-rounds) player_rounds=$2; shift 2 ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --trickle-seconds) trickle_seconds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ "${#positional[@]}" -eq 2 ] || usage
for number in "$rounds" "$stream_seconds" "$pulse_runs" "$reconnect_rounds" \
  "$player_seconds" "$player_rounds" "$startup_runs" "$trickle_seconds"; do
  case $number in '' | *[!0-9]* | 0) usage ;; esac
done
old=$(cd "${positional[0]}" && pwd)
new=$(cd "${positional[1]}" && pwd)
if [ -n "$out" ]; then
  mkdir -p "$out"
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/tolvera-compare.XXXXXX")
  trap 'rm -rf "$out"' EXIT
fi
wanted() { [[ ",$only," == *",$1,"* ]]; }

# Merges the outputs named in the arguments, old and new alternating
# (old 1, new 1, old 2, new 2, ...), into one text on standard output.
merge() {
  awk '
    FNR == 1 { file++ }
    {
      line = $0; template = ""; count = 0
      while (match(line, /-?[0-9]+(\.[0-9]+)?|missed|met/)) {
        template = template substr(line, 1, RSTART - 1) "\001"
        value[++count] = substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
      }
      template = template line
      # Columns padded to the width of a figure differ in spaces only.
      shape = template
      gsub(/[ \t]+/, " ", shape)
      seen[file, shape]++
      key = shape SUBSEP seen[file, shape]
      if (!(key in order_of)) { order_of[key] = ++keys; templates[keys] = template }
      k = order_of[key]
      present[k, file] = 1
      slots[k] = count
      for (i = 1; i <= count; i++) values[k, file, i] = value[i]
    }
    END {
      for (k = 1; k <= keys; k++) {
        n = split(templates[k], pieces, "\001")
        text = pieces[1]
        for (i = 1; i < n; i++) {
          same = 1; first = ""; olds = ""; news = ""
          for (f = 1; f <= file; f++) {
            v = ((k, f) in present) ? values[k, f, i] : "-"
            if (f == 1) first = v; else if (v != first) same = 0
            if (f % 2) olds = olds (olds == "" ? "" : " ") v
            else news = news (news == "" ? "" : " ") v
          }
          text = text (same ? first : "{" olds " | " news "}") pieces[i + 1]
        }
        print text
      }
    }' "$@"
}

failures=()
# Runs a benchmark ($1 its name, $2 the build, $3 the turn, then the
# command), its output in $out/NAME.BUILD.TURN and its errors beside it.
run_turn() {
  local name=$1 side=$2 turn=$3
  shift 3
  local file=$out/$name.$side.$turn
  echo "  $name, $side build, turn $turn" >&2
  if ! "$@" >"$file" 2>"$file.err"; then
    failures+=("$name ($side, turn $turn): $(tail -n 3 "$file.err" | tr '\n' ' ')")
  fi
}

# Runs benchmark $1 in turns for both builds; $2 is a function that takes
# the build directory and runs the benchmark.
compare_benchmark() {
  local name=$1 runner=$2 turn files=()
  for ((turn = 1; turn <= $3; turn++)); do
    run_turn "$name" old "$turn" "$runner" "$old"
    run_turn "$name" new "$turn" "$runner" "$new"
    files+=("$out/$name.old.$turn" "$out/$name.new.$turn")
  done
  {
    echo
    echo "=== $name: {old turns | new turns}"
    merge "${files[@]}"
  } >>"$out/report"
}

stream_runner() { "$1/bench/stream/stream_bench" "$stream_seconds"; }
pulse_runner() { "$1/bench/stream/pulse_bench" "$pulse_runs"; }
reconnect_runner() { "$1/bench/reconnect/reconnect_bench" "$reconnect_rounds"; }
player_runner() { "$repo/bench/player/player_bench.sh" "$player_seconds" "$1"; }
trickle_runner() { "$1/bench/stream/trickle_bench" "$trickle_seconds"; }

# The run as one function, read whole before it starts: bash reads a script
# as it goes, so an edit to this file during a run would otherwise change
# what the rest of the run does.
main() {
  started=$(date +%s)
  : >"$out/report"
  echo "old: $old" >>"$out/report"
  echo "new: $new" >>"$out/report"
  if wanted stream && ! command -v mpg123 >/dev/null; then
    echo "note: no mpg123, so stream_bench has no reference figure (bench/player/player_bench.sh installs it)" >&2
  fi
  wanted stream && compare_benchmark stream_bench stream_runner "$rounds"
  wanted pulse && compare_benchmark pulse_bench pulse_runner "$rounds"
  wanted reconnect && compare_benchmark reconnect_bench reconnect_runner "$rounds"
  wanted player && compare_benchmark player_bench player_runner "$player_rounds"
  wanted trickle && compare_benchmark trickle_bench trickle_runner 1
  if wanted startup; then
    run_turn startup_bench both 1 "$repo/bench/player/startup_bench.sh" \
      --runs "$startup_runs" --build "$new" "old=$old/app/tolvera" "new=$new/app/tolvera"
    { echo; echo "=== startup_bench"; cat "$out/startup_bench.both.1"; } >>"$out/report"
  fi
  echo "(took $(($(date +%s) - started)) s)" >>"$out/report"
  cat "$out/report"
  if [ "${#failures[@]}" -gt 0 ]; then
    echo
    echo "failed:"
    printf '  %s\n' "${failures[@]}"
    exit 1
  fi
}

main; exit $?
