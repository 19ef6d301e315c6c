#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The layering check finds each kind of forbidden include in a small tree
# of its own, and passes that tree once they are gone.
# Usage: layering_catches.sh CHECK_SCRIPT
set -eu
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/audio/api" "$tree/audio/stream" "$tree/audio/pcm" "$tree/audio/playlist" \
         "$tree/app/play"
cat > "$tree/audio/CMakeLists.txt" <<'CMAKE'
target_sources(tolvera_formats PUBLIC
  FILE_SET HEADERS BASE_DIRS ${CMAKE_CURRENT_SOURCE_DIR} FILES
    playlist/pls.h)
CMAKE
touch "$tree/audio/bass.h" "$tree/audio/api/tolvera.h" "$tree/audio/stream/stream.h" \
      "$tree/audio/playlist/pls.h" "$tree/audio/playlist/text.h" "$tree/app/play/Worker.h"
printf '#include "bass.h"\n#include "stream/stream.h"\n' > "$tree/audio/pcm/ring.cpp"
printf '#include "play/Worker.h"\n' > "$tree/audio/api/entry.cpp"
printf '#include "Worker.h"\n#include "api/tolvera.h"\n#include "playlist/pls.h"\n#include "playlist/text.h"\n' \
  > "$tree/app/play/Worker.cpp"

if out=$(python3 "$check" "$tree"); then
  echo "forbidden includes passed:"; echo "$out"; exit 1
fi
for expected in 'audio/pcm/ring.cpp: #include "stream/stream.h": pcm may not include stream' \
                'audio/api/entry.cpp: #include "play/Worker.h": the library includes the player' \
                'app/play/Worker.cpp: #include "playlist/text.h": the player reaches past'; do
  printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; echo "$out"; exit 1; }
done
[ "$(printf '%s\n' "$out" | grep -c ': #include')" = 3 ] || { echo "$out"; exit 1; }

rm "$tree/audio/api/entry.cpp"
printf '#include "bass.h"\n' > "$tree/audio/pcm/ring.cpp"
printf '#include "Worker.h"\n#include "playlist/pls.h"\n' > "$tree/app/play/Worker.cpp"
python3 "$check" "$tree" >/dev/null
