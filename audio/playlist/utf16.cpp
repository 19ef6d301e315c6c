#include "playlist/utf16.h"

#include <cstdint>

#include "support/utf8.h"

namespace tolvera::audio {
namespace {

constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool starts_as_utf16(std::string_view body) {
  std::string_view mark = body.substr(0, 2);
  return mark == kLittleEndianMark || mark == kBigEndianMark;
}

bool may_start_as_utf16(std::string_view body) {
  return body.size() == 1 && (body[0] == kLittleEndianMark[0] || body[0] == kBigEndianMark[0]);
}

std::string playlist_as_utf8(std::string_view body, BodyEnd end) {
  if (!starts_as_utf16(body)) return std::string(body);
  const bool little_endian = body.substr(0, 2) == kLittleEndianMark;
  const std::string_view units = body.substr(2);
  const size_t count = units.size() / 2;
  auto unit_at = [&](size_t i) -> char32_t {
    auto first = static_cast<uint8_t>(units[2 * i]);
    auto second = static_cast<uint8_t>(units[2 * i + 1]);
    return little_endian ? (second << 8 | first) : (first << 8 | second);
  };
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t unit = unit_at(i);
    if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
      append_utf8(0x10000 + ((unit - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00), &out);
      ++i;
    } else if (is_high_surrogate(unit) && i + 1 == count && end == BodyEnd::MayFollow) {
      break;  // its pair may be on the way
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(kReplacement, &out);
    } else {
      append_utf8(unit, &out);
    }
  }
  return out;
}

}  // namespace tolvera::audio
