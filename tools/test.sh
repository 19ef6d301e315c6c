#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test: the plain build
# (the Debian package's tests too: built by tools/package.sh, checked, and
# installed on a fresh Debian root); then the whole suite but the
# end-to-end runs and the package under AddressSanitizer (with leak checks)
# and UndefinedBehaviorSanitizer; then the library's and the
# player's tests under ThreadSanitizer; last the library's fuzz harnesses,
# 15 seconds each (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

run_suite() {
  local build_dir=$1
  shift
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || status=1
}

tools/setup.sh --tests
run_suite build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tools/setup.sh --tests --sanitize=address,undefined --build-dir=build-asan
run_suite build-asan -LE 'e2e|package'

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp"
tools/setup.sh --tests --sanitize=thread --build-dir=build-tsan
run_suite build-tsan -L 'audio|app'

tools/fuzz.sh 15 || status=1

exit "$status"
