// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII comparisons in any case, for the names, keys and tags of protocols
// and playlists: only the 26 ASCII letters fold, whatever the process's
// locale, as in libcurl's curl_strequal. Done here rather than by libcurl,
// which the library opens only when a stream does (support/curl_library.cpp)
// and the player's own copy of the playlist parsers does not load at all.
#ifndef TOLVERA_AUDIO_SUPPORT_ANY_CASE_H
#define TOLVERA_AUDIO_SUPPORT_ANY_CASE_H

#include <cstddef>
#include <string_view>

namespace tolvera::audio {

inline char ascii_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

// True when a and b are the same text but for the case of ASCII letters. A
// NUL byte in either makes them differ from a text without one.
inline bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_any_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace tolvera::audio

#endif
