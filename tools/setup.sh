#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing and builds the project.
#   tools/setup.sh            what the player needs, then build/
#   tools/setup.sh --tests    also what the tests need
#   tools/setup.sh --tests --sanitize=address,undefined --build-dir=DIR
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0
sanitize=""
build_dir=build
for argument in "$@"; do
  case "$argument" in
    --tests) with_tests=1 ;;
    --sanitize=*) sanitize="${argument#--sanitize=}" ;;
    --build-dir=*) build_dir="${argument#--build-dir=}" ;;
    *) echo "setup.sh: unknown argument $argument" >&2; exit 2 ;;
  esac
done

lists=(tools/packages.txt)
if [ "$with_tests" = 1 ]; then
  for list in tools/packages-test*.txt; do
    [ -f "$list" ] && lists+=("$list")
  done
fi

missing=()
while read -r package; do
  [ -z "$package" ] && continue
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | sort -u)

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

tests_flag=OFF
[ "$with_tests" = 1 ] && tests_flag=ON
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVERA_BUILD_TESTS="$tests_flag" -DTOLVERA_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
