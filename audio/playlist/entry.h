// SPDX-License-Identifier: GPL-3.0-or-later
// One entry of a station playlist (PLS or M3U): where it points, and the
// name the playlist gives it, as the playlist parsers read them.
#ifndef TOLVERA_AUDIO_PLAYLIST_ENTRY_H
#define TOLVERA_AUDIO_PLAYLIST_ENTRY_H

#include <string>

namespace tolvera::audio {

struct PlaylistEntry {
  std::string address;  // trimmed, as written: relative ones included
  std::string name;     // the station's name there; empty when none is given

  bool operator==(const PlaylistEntry&) const = default;
};

}  // namespace tolvera::audio

#endif
