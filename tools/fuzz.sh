#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the library's libFuzzer harnesses with clang into build-fuzz/ and
# runs each on its corpus for a bounded time. Fails on any crash, leak,
# timeout, memory blow-up or sanitizer report; the input that caused it is
# left in build-fuzz/artifacts/ and the harness's log is printed.
#   tools/fuzz.sh [seconds per harness]   (default 15)
# Needs clang and libclang-rt-14-dev (tools/setup.sh --tests installs them).
# New inputs that libFuzzer finds go to build-fuzz/corpus/, not into the
# repository; tests/fuzz/corpus/ holds the seeds and regression inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build_dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVERA_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target tolvera_fuzzers >/dev/null

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build_dir/artifacts" "$build_dir/logs"
status=0

# harness, longest input in bytes
run_harness() {
  local harness=$1 max_len=$2
  local found=$build_dir/corpus/$harness
  local log=$build_dir/logs/$harness.log
  local dictionary=()
  [ -f "tests/fuzz/$harness.dict" ] && dictionary=(-dict="tests/fuzz/$harness.dict")
  mkdir -p "$found"
  if "$build_dir/tests/fuzz/${harness}_fuzz" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" "${dictionary[@]}" \
      -artifact_prefix="$build_dir/artifacts/$harness-" \
      "$found" "tests/fuzz/corpus/$harness" >"$log" 2>&1; then
    echo "fuzz $harness: $(grep -E '^Done [0-9]+ runs' "$log" || echo done)"
  else
    echo "fuzz $harness: FAILED, log $log:" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
}

run_harness url 1024
run_harness response_head 8192
run_harness decode 16384
run_harness playlist 8192
run_harness splice 65536
run_harness icy 16384
run_harness hls_playlist 16384
run_harness segment_demux 32768
exit "$status"
