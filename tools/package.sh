#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, tolvera_<version>-<revision>_<arch>.deb (the
# Debian revision is that of packaging/changelog's newest entry), from a
# fresh build folder with Debian's compiler and linker flags (hardening
# included), and writes it into OUTPUT_DIR (build-package/ by default).
#
#   tools/package.sh [--build-dir=DIR] [OUTPUT_DIR]
#
# Needs what tools/setup.sh installs from tools/packages.txt (CMake, Qt,
# the libraries, rsvg-convert, dpkg-shlibdeps). Prints the package's path
# last.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-package
output_dir=""
for argument in "$@"; do
  case "$argument" in
    --build-dir=*) build_dir="${argument#--build-dir=}" ;;
    -*) echo "package.sh: unknown argument $argument" >&2; exit 2 ;;
    *) output_dir=$argument ;;
  esac
done
output_dir=${output_dir:-$build_dir}

rm -rf "$build_dir"
mkdir -p "$build_dir" "$output_dir"
output_dir=$(cd "$output_dir" && pwd)

# The flags Debian builds its packages with; CMake takes CFLAGS, CXXFLAGS
# and LDFLAGS from the environment when it configures, CPPFLAGS it does not.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DTOLVERA_BUILD_TESTS=OFF -DTOLVERA_SANITIZE= \
  >"$build_dir/configure.log" || { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" -j "${TOLVERA_JOBS:-$(nproc)}"
(cd "$build_dir" && cpack -G DEB -B "$output_dir" >cpack.log) ||
  { cat "$build_dir/cpack.log" >&2; exit 1; }
rm -rf "$output_dir/_CPack_Packages"

version=$(sed -n '1s/^tolvera (\([^)]*\)) .*/\1/p' packaging/changelog)
package=$output_dir/tolvera_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || { echo "package.sh: no $package" >&2; exit 1; }
echo "$package"
