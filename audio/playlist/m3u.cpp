// SPDX-License-Identifier: GPL-3.0-or-later
#include "playlist/m3u.h"

#include "playlist/text.h"

namespace tolvera::audio {
namespace {

// The title of an "#EXTINF:" line: what follows the first comma outside a
// quoted attribute ("-1 tvg-logo="a,b",Radio Uno").
std::string_view extinf_title(std::string_view line) {
  bool quoted = false;
  for (size_t at = 0; at < line.size(); ++at) {
    // Each quote flips the state, so an unclosed one hides the commas after it and the title comes
    // out empty.
    if (line[at] == '"') quoted = !quoted;
    if (line[at] == ',' && !quoted) return playlist_text::trimmed(line.substr(at + 1));
  }
  return {};
}

}  // namespace

bool is_hls(std::string_view m3u) {
  bool found = false;
  playlist_text::for_each_line(m3u, [&](std::string_view line) {
    found = found || starts_with_any_case(line, "#EXT-X-");
  });
  return found;
}

std::vector<PlaylistEntry> m3u_entries(std::string_view body) {
  constexpr std::string_view kExtinf = "#EXTINF:";
  constexpr std::string_view kPlaylist = "#PLAYLIST:";
  std::vector<PlaylistEntry> entries;
  std::string list_name;
  // A view into body, copied only when an address line takes it; a second EXTINF before that
  // address replaces the first.
  std::string_view title;  // of the EXTINF before the next entry
  playlist_text::for_each_line(body, [&](std::string_view line) {
    if (starts_with_any_case(line, kExtinf)) {
      title = extinf_title(line.substr(kExtinf.size()));
    } else if (starts_with_any_case(line, kPlaylist) && list_name.empty()) {
      list_name = playlist_text::trimmed(line.substr(kPlaylist.size()));
    } else if (!line.empty() && line.front() != '#') {
      entries.push_back({std::string(line), std::string(title)});
      // Cleared so that an address without its own EXTINF does not inherit this title.
      title = {};
    }
  });
  // Done after the walk because the list's name may stand below the entries it applies to.
  for (PlaylistEntry& entry : entries)
    if (entry.name.empty()) entry.name = list_name;
  return entries;
}

}  // namespace tolvera::audio
