// SPDX-License-Identifier: GPL-3.0-or-later
#include "playlist/sniff.h"

#include <algorithm>

#include "playlist/text.h"
#include "playlist/utf16.h"

namespace tolvera::audio {
namespace {

using namespace playlist_text;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Printable text: no control bytes but tab and CR. Audio has them within
// its first bytes.
bool is_text(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || byte == '\r' || (byte >= 0x20 && byte != 0x7F);
  });
}

enum class Scheme { Present, Absent, Unknown };

// Whether the text starts as "scheme:" does (a letter, then letters,
// digits, '+', '-', '.'), or cannot be told yet.
Scheme scheme_of(std::string_view text) {
  if (text.empty()) return Scheme::Unknown;
  if (!is_letter(text[0])) return Scheme::Absent;
  for (char c : text.substr(1)) {
    if (c == ':') return Scheme::Present;
    bool allowed = is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!allowed) return Scheme::Absent;
  }
  return Scheme::Unknown;
}

}  // namespace

BodyKind sniff_playlist(std::string_view start, BodyEnd end) {
  const bool complete = end == BodyEnd::Complete || start.size() >= kPlaylistSniffBytes;
  std::string_view text = start.substr(0, kPlaylistSniffBytes);
  if (starts_as_utf16(text)) {
    // The decoded text tells, from the same first bytes however many follow.
    return sniff_playlist(playlist_as_utf8(text, complete ? BodyEnd::Complete : BodyEnd::MayFollow),
                          complete ? BodyEnd::Complete : BodyEnd::MayFollow);
  }
  if (may_start_as_utf16(text) && !complete) return BodyKind::Undecided;
  if (kByteOrderMark.substr(0, text.size()) == text && !complete) {
    return BodyKind::Undecided;  // a byte order mark may be arriving
  }
  text = without_byte_order_mark(text);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  if (text.empty()) return complete ? BodyKind::NotPlaylist : BodyKind::Undecided;
  if (text.front() == '#') return BodyKind::M3u;
  constexpr std::string_view kPlsMark = "[playlist]";
  if (starts_with_any_case(text, kPlsMark)) return BodyKind::Pls;
  if (!complete && text.size() < kPlsMark.size() && starts_with_any_case(kPlsMark, text)) {
    return BodyKind::Undecided;
  }
  // Otherwise an M3U starts with an address: a line of text with a scheme.
  size_t end_of_line = text.find('\n');
  std::string_view line = text.substr(0, end_of_line);
  switch (scheme_of(line)) {
    case Scheme::Absent:
      return BodyKind::NotPlaylist;
    case Scheme::Unknown:
      return complete ? BodyKind::NotPlaylist : BodyKind::Undecided;
    case Scheme::Present:
      break;
  }
  if (!is_text(line)) return BodyKind::NotPlaylist;
  if (end_of_line == std::string_view::npos && !complete) return BodyKind::Undecided;
  return BodyKind::M3u;
}

}  // namespace tolvera::audio
