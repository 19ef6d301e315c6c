// ASCII comparisons in any case, for the names, keys and tags of protocols
// and playlists, done by libcurl's curl_strequal.
//
// curl_strequal and curl_strnequal read their arguments up to a NUL (the
// latter one byte past the count when they match), so views that need not
// be terminated are compared as terminated copies; the texts compared are
// short, and short strings are not allocated.
#ifndef TOLVERA_AUDIO_SUPPORT_ANY_CASE_H
#define TOLVERA_AUDIO_SUPPORT_ANY_CASE_H

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace tolvera::audio {

// True when a and b are the same text but for the case of ASCII letters. A
// NUL byte in either makes them differ from a text without one.
inline bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.find('\0') != std::string_view::npos || b.find('\0') != std::string_view::npos) {
    return a == b;
  }
  return curl_strequal(std::string(a).c_str(), std::string(b).c_str()) != 0;
}

inline bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_any_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace tolvera::audio

#endif
