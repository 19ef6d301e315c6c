// SPDX-License-Identifier: GPL-3.0-or-later
// Telling a playlist that points at a stream from the stream itself.
//
// Many station links name a small text file that lists the stream's
// addresses rather than the stream itself. Such a body is recognised by its
// first bytes, whatever its Content-Type or the address's extension say, so
// that one served as text/plain counts too:
// - PLS (playlist/pls.h): "[playlist]" in any case;
// - M3U (playlist/m3u.h): the first line that is not blank is a comment
//   (extended M3U starts with "#EXTM3U") or an address with a scheme
//   ("http:", "file:", ...), in printable text.
// A UTF-8 byte order mark, CRLF or LF line ends, blanks around lines and
// leading blank lines are allowed; a body with a UTF-16 byte order mark is
// told by its text decoded (playlist/utf16.h).
//
// Plain functions on text: no I/O, no locks, nothing throws but
// std::bad_alloc.
#ifndef TOLVERA_AUDIO_PLAYLIST_SNIFF_H
#define TOLVERA_AUDIO_PLAYLIST_SNIFF_H

#include <cstddef>
#include <string_view>

namespace tolvera::audio {

// A playlist body may have at most this many bytes.
inline constexpr size_t kMaxPlaylistBytes = 64 * 1024;
// Whether a body is a playlist is decided within its first this many bytes;
// only a byte order mark and blank lines can make it need more than a few.
inline constexpr size_t kPlaylistSniffBytes = 4 * 1024;

enum class BodyKind {
  Undecided,    // more bytes are needed to tell
  NotPlaylist,  // anything else: left to the decoder plugins
  Pls,
  M3u,          // plain or extended M3U, or HLS (see is_hls)
  Hls,          // an M3U body once a tag shows it is HLS: never from sniff_playlist
};

// Whether more of the body may follow what the caller has.
enum class BodyEnd { MayFollow, Complete };

// Looks at the first bytes of a body. Undecided only while end is
// MayFollow and start is shorter than kPlaylistSniffBytes.
BodyKind sniff_playlist(std::string_view start, BodyEnd end);

}  // namespace tolvera::audio

#endif
