// SPDX-License-Identifier: GPL-3.0-or-later
// The song an ID3v2 tag names (ID3v2.3 and v2.4 frames TIT2 and TPE1;
// v2.2's TT2 and TP1), as HLS stations carry it: in the tag leading a
// packed-audio segment, in MPEG-TS timed metadata, and in fragmented MP4's
// emsg boxes. The texts come out in UTF-8 whatever the frame's encoding
// byte says (ISO-8859-1, UTF-16 with a byte order mark, UTF-16BE, UTF-8);
// of a frame with several strings, the first.
//
// Plain functions on bytes: every length is checked against the tag, a
// tag that is not one gives nullopt, and nothing throws but std::bad_alloc.
#ifndef TOLVERA_AUDIO_INPUT_HLS_ID3_TITLE_H
#define TOLVERA_AUDIO_INPUT_HLS_ID3_TITLE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvera::audio {

inline constexpr size_t kId3HeaderBytes = 10;

struct Id3Title {
  std::string title;
  std::string artist;
  bool operator==(const Id3Title&) const = default;
};

// The whole length of the ID3v2 tag whose ten-byte header this is (its
// footer included), or 0 when it is not one.
uint64_t id3_tag_length(std::string_view header);

// The title and artist of a whole tag (header first); nullopt when it is
// not a tag or names neither.
std::optional<Id3Title> read_id3_title(std::string_view tag);

}  // namespace tolvera::audio

#endif
