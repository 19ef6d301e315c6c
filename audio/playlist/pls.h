// SPDX-License-Identifier: GPL-3.0-or-later
// PLS playlists: "[playlist]" (any case), then "FileN=address" entries,
// whose keys are matched in any case and which are taken in the order of
// N; "TitleN" names entry N. Other keys (LengthN, NumberOfEntries,
// Version) are ignored.
// Lines as playlist/sniff.h describes.
//
// A plain function on text: no I/O, no locks, nothing throws but
// std::bad_alloc.
#ifndef TOLVERA_AUDIO_PLAYLIST_PLS_H
#define TOLVERA_AUDIO_PLAYLIST_PLS_H

#include <string>
#include <string_view>
#include <vector>

#include "playlist/entry.h"

namespace tolvera::audio {

// The entries of a whole PLS body, in playing order, trimmed, as written:
// relative ones and other schemes included, each with its TitleN.
std::vector<PlaylistEntry> pls_entries(std::string_view body);

}  // namespace tolvera::audio

#endif
