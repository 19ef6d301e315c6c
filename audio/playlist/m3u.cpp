/*
 * Both functions classify lines by their first characters, on views for_each_line() has already
 * trimmed, so an indented tag or comment still counts.
 */
#include "playlist/m3u.h"

#include "playlist/text.h"

namespace tolvera::audio {

bool is_hls(std::string_view m3u) {
  bool found = false;
  playlist_text::for_each_line(m3u, [&](std::string_view line) {
    found = found || starts_with_any_case(line, "#EXT-X-");
  });
  return found;
}

std::vector<std::string> m3u_entries(std::string_view body) {
  std::vector<std::string> entries;
  playlist_text::for_each_line(body, [&](std::string_view line) {
    // The empty test must come first, since front() on an empty view is undefined.
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
  });
  return entries;
}

}  // namespace tolvera::audio
