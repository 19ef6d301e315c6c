#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package on a fresh Debian 12: a minimal root made by debootstrap
# (--variant=minbase), where apt-get installs the package with what it
# depends on and nothing it only recommends; the program then starts from
# PATH (finding its library, Qt's platform plugins and every library it
# links) and prints its version. dpkg -r removes every file the package
# installed and leaves nothing new behind.
#
#   install_test.sh PACKAGE.deb VERSION
#
# VERSION is the package's ("1.0.0.0-1"); the program prints the project's
# version, without the Debian revision.
#
# Needs root, debootstrap and the Debian archive (TOLVERA_DEBIAN_MIRROR,
# http://deb.debian.org/debian by default). Where it cannot run as root or
# mount /proc in the new root (an unprivileged container), it is skipped
# (exit status 77).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE.deb VERSION" >&2
  exit 2
fi
package=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
upstream_version=${2%-*}
mirror=${TOLVERA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root"
command -v debootstrap >/dev/null || skip "no debootstrap"

work=$(mktemp -d)
root=$work/root
proc_mounted=0
cleanup() {
  if [ "$proc_mounted" = 1 ]; then umount "$root/proc" || umount -l "$root/proc" || true; fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
failures=()
fail() { failures+=("$*"); }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  echo "FAILED: debootstrap" >&2
  exit 1
}
# The dynamic linker reads /proc/self/exe to place the program's $ORIGIN.
mount -t proc proc "$root/proc" 2>/dev/null || skip "cannot mount /proc in the new root"
proc_mounted=1

cp "$package" "$root/tmp/"
in_root apt-get update -qq >"$work/apt.log" 2>&1
if ! in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$package")" \
  >>"$work/apt.log" 2>&1; then
  tail -n 30 "$work/apt.log" >&2
  echo "FAILED: apt-get install" >&2
  exit 1
fi

# The program as a listener's menu starts it, without a display: Qt's
# offscreen platform, which comes with the same plugins as the X11 one.
output=$(in_root sh -c 'QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp tolvera --version' 2>&1) ||
  fail "tolvera --version failed: $output"
[[ $output == *"tolvera $upstream_version"* ]] || fail "tolvera --version printed: $output"
missing=$(in_root ldd /usr/bin/tolvera | grep 'not found' || true)
[ -z "$missing" ] || fail "libraries not found: $missing"

# What it installed, then what remains after dpkg -r.
mapfile -t installed < <(in_root dpkg -L tolvera)
snapshot() {
  (cd "$root" && find . -xdev -path ./proc -prune -o \( -path ./tmp -prune \) -o \
    \( -path ./var -prune \) -o -print) | sort
}
before=$(snapshot)
in_root dpkg -r tolvera >"$work/remove.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/remove.log")"
left=()
for path in "${installed[@]}"; do
  [ -n "$path" ] && [ "$path" != "/." ] || continue
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then
    # Directories the system shares (/usr/bin, /usr/share/icons/...) stay.
    [ -d "$root$path" ] && [ ! -L "$root$path" ] && [ -n "$(ls -A "$root$path")" ] && continue
    left+=("$path")
  fi
done
[ "${#left[@]}" -eq 0 ] || fail "dpkg -r left: ${left[*]}"
new=$(comm -13 <(echo "$before") <(snapshot))
[ -z "$new" ] || fail "dpkg -r created: $new"

if [ "${#failures[@]}" -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "installed ${#installed[@]} paths, all removed"
echo "PASSED"
