// SPDX-License-Identifier: GPL-3.0-or-later
// HLS playlists (RFC 8216): a master playlist, which lists the variants of
// a station, and a media playlist, which lists its segments.
//
// parse_hls_playlist() reads the text of either kind, as much of the tag
// set as a radio station uses: EXTM3U, EXT-X-STREAM-INF (its attribute
// list, quoted strings with commas inside them), EXT-X-MEDIA audio
// renditions, EXT-X-SESSION-DATA's title, EXT-X-TARGETDURATION,
// EXT-X-MEDIA-SEQUENCE, EXTINF, EXT-X-BYTERANGE, EXT-X-DISCONTINUITY,
// EXT-X-ENDLIST, EXT-X-KEY and EXT-X-MAP. Other tags and comments are
// passed over, as the RFC asks of a client. A UTF-8 byte order mark, CRLF
// line ends and blanks around lines are allowed.
//
// choose_variants() orders a master playlist's variants as the input tries
// them.
//
// Plain functions on text: no I/O, no locks, nothing throws but
// std::bad_alloc.
#ifndef TOLVERA_AUDIO_INPUT_HLS_HLS_PLAYLIST_H
#define TOLVERA_AUDIO_INPUT_HLS_HLS_PLAYLIST_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvera::audio {

// A playlist body may have at most this many bytes.
inline constexpr size_t kMaxHlsPlaylistBytes = 1024 * 1024;

// How a segment is encrypted (EXT-X-KEY's METHOD).
enum class HlsKeyMethod { None, Aes128, SampleAes, Unknown };

struct HlsKey {
  HlsKeyMethod method = HlsKeyMethod::None;
  std::string uri;                             // as written; empty with None
  std::optional<std::array<uint8_t, 16>> iv;   // the IV attribute, if given
};

// A part of a resource (EXT-X-BYTERANGE, or EXT-X-MAP's BYTERANGE).
struct HlsByteRange {
  uint64_t length = 0;
  uint64_t offset = 0;
};

struct HlsSegment {
  std::string uri;  // as written: relative to the playlist's address
  double duration_seconds = 0;
  uint64_t sequence = 0;  // its media sequence number
  // An EXT-X-DISCONTINUITY came before it: the format may change here.
  bool discontinuity = false;
  std::optional<HlsByteRange> range;
  HlsKey key;
  // EXT-X-MAP: the initialisation section of fragmented MP4 segments.
  std::string map_uri;
  std::optional<HlsByteRange> map_range;
};

struct HlsMediaPlaylist {
  double target_duration_seconds = 0;
  uint64_t media_sequence = 0;  // the first segment's sequence number
  bool ended = false;           // EXT-X-ENDLIST: no segment will be added
  std::vector<HlsSegment> segments;
};

struct HlsVariant {
  std::string uri;
  uint64_t bandwidth = 0;
  // The CODECS attribute split at its commas; nullopt without one.
  std::optional<std::vector<std::string>> codecs;
  std::string audio_group;  // the AUDIO attribute, if any
};

// An EXT-X-MEDIA audio rendition with a playlist of its own: a variant that
// names its group finds its audio there, not in its own playlist.
struct HlsAudioRendition {
  std::string group;
  std::string uri;
  bool is_default = false;
};

struct HlsMasterPlaylist {
  std::vector<HlsVariant> variants;
  std::vector<HlsAudioRendition> audio;
  // The station's name: the VALUE of the first EXT-X-SESSION-DATA whose
  // DATA-ID ends in ".title" ("com.apple.hls.title", or a station's own
  // reverse-DNS "….title"); empty without one. RFC 8216 gives a stream no
  // other name: EXT-X-MEDIA's NAME names a rendition ("English"), and
  // EXT-X-STREAM-INF has none.
  std::string title;
};

enum class HlsPlaylistKind { Master, Media };

struct HlsPlaylist {
  HlsPlaylistKind kind = HlsPlaylistKind::Media;
  HlsMasterPlaylist master;  // with Master
  HlsMediaPlaylist media;    // with Media
};

// Returns BASS_OK and fills *playlist, or BASS_ERROR_FORMAT for a body that
// is not an HLS playlist the library can follow: no EXTM3U first line, a
// master playlist without a variant, a media playlist without
// EXT-X-TARGETDURATION, a tag whose value does not parse, or a body over
// kMaxHlsPlaylistBytes.
int parse_hls_playlist(std::string_view text, HlsPlaylist* playlist);

// An attribute list, "NAME=value,NAME="quoted, value"": the names with their
// values, quotes removed, in order. A malformed list gives nullopt.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_attribute_list(
    std::string_view list);

// True when the library decodes the codec an RFC 6381 name gives (AAC LC,
// HE-AAC and HE-AAC v2, MPEG audio, Opus, Vorbis).
bool hls_codec_playable(std::string_view codec);

// The variants to try, best first: those whose CODECS are all playable, or
// that name none, by falling BANDWIDTH (ties in the playlist's order). A
// variant whose AUDIO group has a rendition with a playlist (its DEFAULT
// one, else its first) is tried as that playlist, when any of its CODECS
// is playable (the others being its video's); each playlist is tried once.
std::vector<HlsVariant> choose_variants(const HlsMasterPlaylist& master);

}  // namespace tolvera::audio

#endif
