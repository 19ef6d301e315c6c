// Playlists that point at a stream: PLS, M3U and extended M3U.
//
// Many station links name a small text file that lists the stream's
// addresses rather than the stream itself. Such a body is recognised by its
// first bytes, whatever its Content-Type or the address's extension say, so
// that one served as text/plain counts too:
// - PLS: "[playlist]" (any case), then "FileN=address" entries, whose keys
//   are matched in any case and which are taken in the order of N;
// - M3U: one address per line, "#" lines are comments; the first line that
//   is not blank must be a comment (extended M3U starts with "#EXTM3U") or
//   an address with a scheme ("http:", "file:", ...), in printable text;
// - HLS (RFC 8216) is M3U as well, but its "#EXT-X-" tags mark a list of
//   media segments, not of stations: it is recognised in order to refuse it.
// A UTF-8 byte order mark, CRLF or LF line ends, blanks around lines and
// leading blank lines are allowed everywhere.
//
// Plain functions on text: no I/O, no locks, nothing throws but
// std::bad_alloc.
#ifndef TOLVERA_AUDIO_NET_PLAYLIST_H
#define TOLVERA_AUDIO_NET_PLAYLIST_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
};

// Whether more of the body may follow what the caller has.
enum class BodyEnd { MayFollow, Complete };

// Looks at the first bytes of a body. Undecided only while end is
// MayFollow and start is shorter than kPlaylistSniffBytes.
BodyKind sniff_playlist(std::string_view start, BodyEnd end);

// True when an M3U body (or the start of one) has a line with an "#EXT-X-"
// tag: an HLS playlist.
bool is_hls(std::string_view m3u);

// The entries of a whole PLS or M3U body, in playing order, trimmed, as
// written: relative ones and other schemes included.
std::vector<std::string> playlist_entries(std::string_view body, BodyKind kind);

}  // namespace tolvera::audio

#endif
