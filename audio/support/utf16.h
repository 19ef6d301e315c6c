// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding UTF-16 code units into UTF-8, for the readers of text that other
// systems store as UTF-16 (ID3 frames, playlists with a byte order mark).
// The caller has taken off any byte order mark and says the order.
#ifndef TOLVERA_AUDIO_SUPPORT_UTF16_H
#define TOLVERA_AUDIO_SUPPORT_UTF16_H

#include <cstdint>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace tolvera::audio {

enum class Utf16Order { LittleEndian, BigEndian };

// What a NUL unit means: text like any other, or the end of the text.
enum class Utf16Nul { Text, EndsText };

// What a high surrogate as the very last unit means: an unpaired one
// (U+FFFD), or the first half of a pair whose rest may still come (left out).
enum class Utf16LastUnit { Complete, PairMayFollow };

// units as UTF-8. A last odd byte is dropped; an unpaired surrogate becomes
// U+FFFD, except as last_unit says.
inline std::string utf16_to_utf8(std::string_view units, Utf16Order order,
                                 Utf16Nul nul = Utf16Nul::Text,
                                 Utf16LastUnit last_unit = Utf16LastUnit::Complete) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto is_high_surrogate = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  auto is_low_surrogate = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  const size_t count = units.size() / 2;
  auto unit_at = [&](size_t i) -> char32_t {
    const auto first = static_cast<uint8_t>(units[2 * i]);
    const auto second = static_cast<uint8_t>(units[2 * i + 1]);
    return order == Utf16Order::LittleEndian ? (second << 8 | first) : (first << 8 | second);
  };
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char32_t unit = unit_at(i);
    if (unit == 0 && nul == Utf16Nul::EndsText) break;
    if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
      append_utf8(0x10000 + ((unit - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00), &out);
      ++i;
    } else if (is_high_surrogate(unit) && i + 1 == count &&
               last_unit == Utf16LastUnit::PairMayFollow) {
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

#endif
