#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Every text the player shows through tr() or translate() has its English
# translation: lupdate lists the texts of the sources, and each must be in
# one of the player's translation files, translated.
# Usage: translations_complete.sh LUPDATE SOURCE_DIR
set -eu
lupdate=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$lupdate" -silent -extensions cpp,h "$source/app" -ts "$scratch/all_en.ts" >/dev/null
# One text a line, as the files spell it.
texts() { sed -n 's/^ *<source>\(.*\)<\/source>$/\1/p' "$@" | sort -u; }
texts "$scratch/all_en.ts" > "$scratch/shown"
texts "$source"/app/translations/*_en.ts > "$scratch/translated"
[ -s "$scratch/shown" ] || { echo "lupdate found no texts" >&2; exit 1; }
missing=$(comm -23 "$scratch/shown" "$scratch/translated")
if [ -n "$missing" ]; then
  printf 'no English translation for:\n%s\n' "$missing" >&2
  exit 1
fi
# A text listed but left empty or unfinished is no translation either.
if grep -n 'type="unfinished"\|<translation></translation>' "$source"/app/translations/*_en.ts >&2; then
  exit 1
fi
