/*
 * Decides from the first bytes of a body whether it is a PLS or M3U playlist, then pulls the
 * addresses out of a whole body. sniff_playlist() works on a prefix and may answer Undecided, to
 * be asked again with more bytes; its answer is the kind playlist_entries() switches on. Both
 * parsers walk the body through for_each_line(), which hands out views into it, and text is copied
 * only for entries that are kept. No state survives a call, so each sniff starts again at the
 * first byte.
 */
#include "playlist/playlist.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tolvera::audio {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string_view without_byte_order_mark(std::string_view text) {
  // substr() clamps to the text's length, so a text shorter than the mark compares unequal.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Printable text: no control bytes but tab and CR. Audio has them within
// its first bytes.
bool is_text(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    // char may be signed: without the cast, UTF-8 bytes from 0x80 up could be negative and fail
    // the 0x20 test.
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || byte == '\r' || (byte >= 0x20 && byte != 0x7F);
  });
}

enum class Scheme { Present, Absent, Unknown };

// Whether the text starts as "scheme:" does (a letter, then letters,
// digits, '+', '-', '.'), or cannot be told yet.
Scheme scheme_of(std::string_view text) {
  if (text.empty()) return Scheme::Unknown;
  if (lower(text[0]) < 'a' || lower(text[0]) > 'z') return Scheme::Absent;
  for (char c : text.substr(1)) {
    if (c == ':') return Scheme::Present;
    bool allowed = (lower(c) >= 'a' && lower(c) <= 'z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '-' || c == '.';
    if (!allowed) return Scheme::Absent;
  }
  return Scheme::Unknown;
}

// Calls visit with every line, trimmed, the byte order mark removed.
template <typename Visit>
void for_each_line(std::string_view body, Visit visit) {
  body = without_byte_order_mark(body);
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    visit(trimmed(line));
    // A last line without '\n' has been visited by now. Going on would compute npos + 1, which
    // wraps to 0, and the loop would never end.
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

// The N of a PLS "FileN" key, or -1 for any other key.
int64_t pls_file_number(std::string_view key) {
  // A bare "File" has no number, so it is refused here rather than read as 0.
  if (!starts_with_any_case(key, "file") || key.size() == 4) return -1;
  int64_t number = 0;
  for (char c : key.substr(4)) {
    if (c < '0' || c > '9') return -1;
    // Capping at every digit keeps the next multiplication far inside int64_t, however long the
    // key is. Numbers beyond the cap all become INT32_MAX and so tie in the sort.
    number = std::min<int64_t>(number * 10 + (c - '0'), INT32_MAX);
  }
  return number;
}

std::vector<std::string> pls_entries(std::string_view body) {
  std::vector<std::pair<int64_t, std::string>> numbered;
  for_each_line(body, [&](std::string_view line) {
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    int64_t number = pls_file_number(trimmed(line.substr(0, equals)));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (number >= 0 && !value.empty()) numbered.emplace_back(number, value);
  });
  // Numeric order puts File2 before File10; being stable, the sort keeps entries with the same
  // number in the order of the body.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> entries;
  entries.reserve(numbered.size());
  for (auto& [number, address] : numbered) entries.push_back(std::move(address));
  return entries;
}

std::vector<std::string> m3u_entries(std::string_view body) {
  std::vector<std::string> entries;
  for_each_line(body, [&](std::string_view line) {
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
  });
  return entries;
}

}  // namespace

BodyKind sniff_playlist(std::string_view start, BodyEnd end) {
  // Once the sniff limit is reached, more bytes would not be looked at, so the answer must be
  // final even if the body goes on.
  const bool complete = end == BodyEnd::Complete || start.size() >= kPlaylistSniffBytes;
  std::string_view text = start.substr(0, kPlaylistSniffBytes);
  // Compares the mark cut to the text's length, so this holds for an empty start, for one or two
  // bytes of the mark, and for the whole mark with nothing after it.
  if (kByteOrderMark.substr(0, text.size()) == text && !complete) {
    return BodyKind::Undecided;  // a byte order mark may be arriving
  }
  text = without_byte_order_mark(text);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  if (text.empty()) return complete ? BodyKind::NotPlaylist : BodyKind::Undecided;
  if (text.front() == '#') return BodyKind::M3u;
  constexpr std::string_view kPlsMark = "[playlist]";
  if (starts_with_any_case(text, kPlsMark)) return BodyKind::Pls;
  // The arguments are swapped on purpose: the text is tested as a prefix of the mark, so "[play"
  // waits for more bytes while "[pls" falls through and is refused for having no scheme.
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
  // The line is printable so far, but its unseen rest could still hold a control byte.
  if (end_of_line == std::string_view::npos && !complete) return BodyKind::Undecided;
  return BodyKind::M3u;
}

bool is_hls(std::string_view m3u) {
  bool found = false;
  for_each_line(m3u, [&](std::string_view line) {
    // for_each_line() cannot be stopped early, so once a tag is found the remaining lines only
    // skip the comparison.
    found = found || starts_with_any_case(line, "#EXT-X-");
  });
  return found;
}

std::vector<std::string> playlist_entries(std::string_view body, BodyKind kind) {
  switch (kind) {
    case BodyKind::Pls:
      return pls_entries(body);
    case BodyKind::M3u:
      return m3u_entries(body);
    case BodyKind::Undecided:
    case BodyKind::NotPlaylist:
      break;
  }
  return {};
}

}  // namespace tolvera::audio
