#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as built by tools/package.sh: every file it installs
# and nothing else, its control fields, how the program finds its private
# library, the icon's sizes, its licence as the copyright file and the
# AppStream data state it, and what desktop-file-validate, appstreamcli and
# lintian say of it (lintian: no errors and no tag about the copyright, the
# licence or the description; its other warnings are printed).
#
#   contents_test.sh PACKAGE.deb VERSION APPLICATION_ID
#
# VERSION is the package's, the project's version with the Debian revision
# ("1.0.0.0-1").
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE.deb VERSION APPLICATION_ID" >&2
  exit 2
fi
package=$1 version=$2 id=$3
upstream_version=${version%-*}
for tool in dpkg-deb dpkg-architecture readelf file desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(basename "$package")" = "tolvera_${version}_${arch}.deb" ] ||
  fail "the package is named $(basename "$package")"

# Every file and link, exactly.
expected=(
  "usr/bin/tolvera"
  "usr/lib/$multiarch/tolvera/libtolvera-bass.so.1"
  "usr/lib/$multiarch/tolvera/libtolvera-bass.so.1.0.0"
  "usr/lib/$multiarch/tolvera/libtolvera-song-tags.so"
  "usr/share/applications/$id.desktop"
  "usr/share/doc/tolvera/changelog.Debian.gz"
  "usr/share/doc/tolvera/copyright"
  "usr/share/icons/hicolor/128x128/apps/$id.png"
  "usr/share/icons/hicolor/48x48/apps/$id.png"
  "usr/share/icons/hicolor/64x64/apps/$id.png"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  "usr/share/lintian/overrides/tolvera"
  "usr/share/man/man1/tolvera.1.gz"
  "usr/share/metainfo/$id.metainfo.xml"
)
actual=$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
  fail "the files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$actual") | grep '^[<>]')"
fi
dpkg-deb -x "$package" "$work/root"
root=$work/root

# Control fields.
field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = tolvera ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
for needed in libqt6widgets6 libqt6dbus6 libcurl4 libssl3 libpulse0 libmpg123-0 libfaad2 \
  libvorbis0a libopus0 libsoxr0 libidn2-0 libtag1v5 qt6-qpa-plugins; do
  [[ ", $depends" == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
    fail "Depends lacks $needed: $depends"
done
[[ $depends != *libtolvera* ]] || fail "Depends names the package's own library: $depends"
recommends=$(field Recommends)
[[ $recommends == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland: $recommends"
[[ $recommends == *"pulseaudio | pipewire-pulse"* ]] ||
  fail "Recommends lacks a sound server: $recommends"

# The program finds its library relative to itself, the library needs no
# search path, and nothing else finds it.
runpath=$(readelf -d "$root/usr/bin/tolvera" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../lib/$multiarch/tolvera" ] || fail "the program's RUNPATH is \"$runpath\""
library=$root/usr/lib/$multiarch/tolvera/libtolvera-bass.so.1.0.0
if readelf -d "$library" | grep -qE '\((RPATH|RUNPATH)\)'; then
  fail "the library has a search path: $(readelf -d "$library" | grep -E 'R(UN)?PATH')"
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtolvera-bass.so.1 ] || fail "the library's SONAME is \"$soname\""
for binary in "$root/usr/bin/tolvera" "$library" \
  "$root/usr/lib/$multiarch/tolvera/libtolvera-song-tags.so"; do
  [[ $(file -b "$binary") == *", stripped"* ]] || fail "not stripped: $binary"
done

# The icon's rendered sizes.
for size in 48 64 128; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] ||
    fail "the ${size}px icon is $(file -b "$png")"
done

# The desktop file: silent validation, and what it promises.
desktop=$root/usr/share/applications/$id.desktop
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$validation" ] || fail "desktop-file-validate says: $validation"
for line in "Exec=tolvera %U" "Icon=$id" "Categories=AudioVideo;Audio;Player;" \
  "MimeType=audio/x-scpls;audio/x-mpegurl;audio/mpegurl;application/vnd.apple.mpegurl;"; do
  grep -qxF "$line" "$desktop" || fail "the desktop file lacks \"$line\""
done

# The AppStream data.
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
if ! validation=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  fail "appstreamcli validate failed: $validation"
fi
if grep -qE '^[EW]:' <<<"$validation"; then fail "appstreamcli says: $validation"; fi
for needed in "<id>$id</id>" "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "<release version=\"$upstream_version\"" "<project_license>GPL-3.0-or-later</project_license>" \
  "<metadata_license>CC0-1.0</metadata_license>" "<content_rating type=\"oars-1.1\"/>" \
  "/docs/window.png</image>" "<mediatype>audio/x-scpls</mediatype>" \
  "<mediatype>audio/x-mpegurl</mediatype>" "<mediatype>audio/mpegurl</mediatype>" \
  "<mediatype>application/vnd.apple.mpegurl</mediatype>"; do
  grep -qF "$needed" "$metainfo" || fail "the AppStream data lacks $needed"
done

# The copyright file in Debian's machine-readable format: every file under
# the GPL, version 3 or later, in a licence paragraph of its own that points
# to the text Debian keeps in /usr/share/common-licenses.
copyright=$root/usr/share/doc/tolvera/copyright
paragraph() { awk -v RS= -v first="$1" '{ split($0, lines, "\n") } lines[1] == first' "$copyright"; }
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not machine-readable: $(head -n 1 "$copyright")"
grep -qxF "License: GPL-3.0+" <<<"$(paragraph "Files: *")" ||
  fail "the copyright file's Files: * paragraph does not say License: GPL-3.0+"
licence=$(paragraph "License: GPL-3.0+")
for needed in "either version 3 of the License, or" "(at your option) any later version." \
  '"/usr/share/common-licenses/GPL-3"'; do
  [[ $licence == *"$needed"* ]] ||
    fail "the copyright file's GPL-3.0+ paragraph lacks \"$needed\""
done

# lintian, which also checks the changelog and the copyright file.
# It fails when it finds errors, and when it cannot check at all.
lintian_status=0
lintian_output=$(lintian --allow-root --display-info --tag-display-limit 0 "$package" 2>&1) ||
  lintian_status=$?
errors=$(grep '^E:' <<<"$lintian_output" || true)
[ "$lintian_status" -eq 0 ] || [ -n "$errors" ] ||
  fail "lintian could not check the package: $lintian_output"
[ -z "$errors" ] || fail "lintian reports errors:
$errors"
licence_tags=$(grep -E '^[EWIP]: [^ ]+ [^ ]*(copyright|licen[cs]e|description)' <<<"$lintian_output" ||
  true)
[ -z "$licence_tags" ] || fail "lintian reports on the licence or the description:
$licence_tags"
warnings=$(grep '^W:' <<<"$lintian_output" || true)
[ -z "$warnings" ] || echo "lintian warnings:
$warnings"

if [ "${#failures[@]}" -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "lintian: $(grep -cE '^[EW]:' <<<"$lintian_output" || true) errors and warnings, $(grep -c '^I:' <<<"$lintian_output" || true) notes"
echo "PASSED"
