// SPDX-License-Identifier: GPL-3.0-or-later
// Reading playlist text: lines, blanks and the byte order mark. Shared by
// the playlist parsers; plain functions on views.
#ifndef TOLVERA_AUDIO_PLAYLIST_TEXT_H
#define TOLVERA_AUDIO_PLAYLIST_TEXT_H

#include <string_view>

#include "support/any_case.h"

namespace tolvera::audio::playlist_text {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using tolvera::audio::starts_with_any_case;

inline std::string_view without_byte_order_mark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls visit with every line, trimmed, the byte order mark removed.
template <typename Visit>
void for_each_line(std::string_view body, Visit visit) {
  body = without_byte_order_mark(body);
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    visit(trimmed(line));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

}  // namespace tolvera::audio::playlist_text

#endif
