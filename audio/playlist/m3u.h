// SPDX-License-Identifier: GPL-3.0-or-later
// M3U playlists, plain and extended: one address per line, "#" lines are
// comments. HLS (RFC 8216) is M3U as well, but its "#EXT-X-" tags mark a
// list of media segments, not of stations: is_hls() tells it, so that the
// opener hands it to the HLS input (input/hls/hls_input.h). Lines as
// playlist/sniff.h describes.
//
// Plain functions on text: no I/O, no locks, nothing throws but
// std::bad_alloc.
#ifndef TOLVERA_AUDIO_PLAYLIST_M3U_H
#define TOLVERA_AUDIO_PLAYLIST_M3U_H

#include <string>
#include <string_view>
#include <vector>

#include "playlist/entry.h"

namespace tolvera::audio {

// True when an M3U body (or the start of one) has a line with an "#EXT-X-"
// tag: an HLS playlist.
bool is_hls(std::string_view m3u);

// The entries of a whole M3U body, in playing order, trimmed, as written:
// relative ones and other schemes included. An entry's name is the title of
// the "#EXTINF:duration[ attributes],title" line before it, else the
// list's own "#PLAYLIST:name", else empty.
std::vector<PlaylistEntry> m3u_entries(std::string_view body);

}  // namespace tolvera::audio

#endif
