// SPDX-License-Identifier: GPL-3.0-or-later
#include "playlist/utf16.h"

#include "support/utf16.h"

namespace tolvera::audio {
namespace {

// Recognises a UTF-16 playlist body by its two-byte mark and converts it to UTF-8 for the parsers;
// any other body comes back as an unchanged copy.
constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";

}  // namespace

bool starts_as_utf16(std::string_view body) {
  std::string_view mark = body.substr(0, 2);
  return mark == kLittleEndianMark || mark == kBigEndianMark;
}

bool may_start_as_utf16(std::string_view body) {
  // Only a one-byte body is in doubt: an empty one gives false, and from two bytes on
  // starts_as_utf16() can decide.
  return body.size() == 1 && (body[0] == kLittleEndianMark[0] || body[0] == kBigEndianMark[0]);
}

std::string playlist_as_utf8(std::string_view body, BodyEnd end) {
  if (!starts_as_utf16(body)) return std::string(body);
  const Utf16Order order = body.substr(0, 2) == kLittleEndianMark ? Utf16Order::LittleEndian
                                                                  : Utf16Order::BigEndian;
  // Decoding starts after the mark, so FF FE 41 00 is read from 41 00 and gives "A".
  return utf16_to_utf8(body.substr(2), order, Utf16Nul::Text,
                       end == BodyEnd::MayFollow ? Utf16LastUnit::PairMayFollow
                                                 : Utf16LastUnit::Complete);
}

}  // namespace tolvera::audio
