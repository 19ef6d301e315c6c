// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/id3_title.h"

#include "support/utf16.h"
#include "support/utf8.h"

#include <algorithm>

namespace tolvera::audio {
namespace {

// Finds a song's title and artist in the raw bytes of an ID3v2 tag and turns them into UTF-8.
// read_id3_title() has id3_tag_length() vet the ten-byte header, then walks the frames up to the
// tag's declared end or the end of the bytes given, whichever comes first, and passes matching
// bodies to frame_text(), which converts them by their encoding byte. Nothing is kept between
// calls. The small byte readers check no bounds, so their callers must check lengths first.
enum class TextEncoding : uint8_t { Latin1 = 0, Utf16WithBom = 1, Utf16Be = 2, Utf8 = 3 };

uint8_t byte_at(std::string_view data, size_t at) { return static_cast<uint8_t>(data[at]); }

// Each byte gives its low seven bits: 00 00 02 01 is 2 * 128 + 1 = 257. Four bytes stay below
// 2^28.
uint32_t syncsafe(std::string_view data, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 7) | (byte_at(data, at + i) & 0x7F);
  return value;
}

uint32_t big_endian(std::string_view data, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | byte_at(data, at + i);
  return value;
}

// UTF-16 up to its first NUL.
std::string utf16_text(std::string_view text, Utf16Order order) {
  return utf16_to_utf8(text, order, Utf16Nul::EndsText);
}

// A text frame's body: its encoding byte, then the text.
std::string frame_text(std::string_view body) {
  if (body.empty()) return {};
  const uint8_t encoding = byte_at(body, 0);
  std::string_view text = body.substr(1);
  // The enum's underlying type is uint8_t, so casting any byte is defined; one above 3 matches no
  // case and gives an empty text.
  switch (static_cast<TextEncoding>(encoding)) {
    case TextEncoding::Latin1: {
      std::string out;
      for (char c : text) {
        if (c == '\0') break;
        // A Latin-1 byte is its own code point. Without the cast, a signed char would turn E9 into
        // a negative number.
        append_utf8(static_cast<uint8_t>(c), &out);
      }
      return out;
    }
    case TextEncoding::Utf16WithBom: {
      if (text.size() < 2) return {};
      const bool big = byte_at(text, 0) == 0xFE && byte_at(text, 1) == 0xFF;
      const bool little = byte_at(text, 0) == 0xFF && byte_at(text, 1) == 0xFE;
      // Without a byte order mark, big-endian, as UTF-16 is by default.
      return utf16_text(big || little ? text.substr(2) : text,
                        little ? Utf16Order::LittleEndian : Utf16Order::BigEndian);
    }
    case TextEncoding::Utf16Be:
      return utf16_text(text, Utf16Order::BigEndian);
    case TextEncoding::Utf8:
      // With no NUL, find() gives npos and substr() takes the whole text.
      return std::string(text.substr(0, text.find('\0')));
  }
  return {};
}

}  // namespace

uint64_t id3_tag_length(std::string_view header) {
  if (header.size() < kId3HeaderBytes || header.substr(0, 3) != "ID3" ||
      byte_at(header, 3) == 0xFF || byte_at(header, 4) == 0xFF) {
    return 0;
  }
  for (size_t at = 6; at < 10; ++at) {
    if (byte_at(header, at) & 0x80) return 0;  // not syncsafe
  }
  const bool footer = (byte_at(header, 5) & 0x10) != 0;
  // Size bytes 00 00 02 01 with the footer flag set give 10 + 257 + 10 = 277.
  return kId3HeaderBytes + syncsafe(header, 6) + (footer ? kId3HeaderBytes : 0);
}

std::optional<Id3Title> read_id3_title(std::string_view tag) {
  if (id3_tag_length(tag) == 0) return std::nullopt;
  const uint8_t version = byte_at(tag, 3);
  const uint8_t flags = byte_at(tag, 5);
  if (version < 2 || version > 4) return std::nullopt;
  // Unsynchronised tags (flag 0x80) are left alone: no HLS packager
  // writes them, and their frames would need undoing first.
  if (flags & 0x80) return std::nullopt;
  // The footer is left out, since no frame lies in it. A tag cut short is read as far as its bytes
  // go.
  const size_t end = std::min<size_t>(tag.size(), kId3HeaderBytes + syncsafe(tag, 6));
  size_t at = kId3HeaderBytes;
  if (version >= 3 && (flags & 0x40)) {
    // An extended header: its size counts itself in v2.4, not in v2.3.
    if (at + 4 > end) return std::nullopt;
    const uint64_t extended = version == 4 ? syncsafe(tag, at) : big_endian(tag, at, 4) + 4;
    if (extended > end - at) return std::nullopt;
    at += static_cast<size_t>(extended);
  }
  const size_t id_bytes = version == 2 ? 3 : 4;
  const size_t frame_header = version == 2 ? 6 : 10;
  Id3Title found;
  while (at + frame_header <= end) {
    const std::string_view id = tag.substr(at, id_bytes);
    if (id[0] == '\0') break;  // padding
    const uint64_t size = version == 2   ? big_endian(tag, at + 3, 3)
                          : version == 4 ? syncsafe(tag, at + 4)
                                         : big_endian(tag, at + 4, 4);
    // The loop condition keeps this subtraction from wrapping. A frame claiming more than is left
    // ends the walk, but texts already found are kept.
    if (size > end - at - frame_header) break;
    const std::string_view body = tag.substr(at + frame_header, static_cast<size_t>(size));
    // A repeated frame replaces the text of the one before it.
    if (id == "TIT2" || id == "TT2") found.title = frame_text(body);
    if (id == "TPE1" || id == "TP1") found.artist = frame_text(body);
    at += frame_header + static_cast<size_t>(size);
  }
  if (found.title.empty() && found.artist.empty()) return std::nullopt;
  return found;
}

}  // namespace tolvera::audio
