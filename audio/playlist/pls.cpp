// SPDX-License-Identifier: GPL-3.0-or-later
#include "playlist/pls.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "playlist/text.h"

namespace tolvera::audio {
namespace {

using namespace playlist_text;

// The N of a PLS key that is prefix followed by N, or -1 for any other key.
int64_t pls_key_number(std::string_view key, std::string_view prefix) {
  // A bare "File" without digits is no numbered key.
  if (!starts_with_any_case(key, prefix) || key.size() == prefix.size()) return -1;
  int64_t number = 0;
  for (char c : key.substr(prefix.size())) {
    if (c < '0' || c > '9') return -1;
    // Capping at each digit keeps the product within 64 bits however long the key is; numbers past
    // the cap all become 2147483647.
    number = std::min<int64_t>(number * 10 + (c - '0'), INT32_MAX);
  }
  return number;
}

}  // namespace

std::vector<PlaylistEntry> pls_entries(std::string_view body) {
  std::vector<std::pair<int64_t, std::string>> numbered;
  std::map<int64_t, std::string> titles;
  for_each_line(body, [&](std::string_view line) {
    // Only the first '=' splits, so "File1=a?id=5" gives the value "a?id=5".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view key = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (value.empty()) return;
    int64_t number = pls_key_number(key, "file");
    if (number >= 0) numbered.emplace_back(number, value);
    int64_t titled = pls_key_number(key, "title");
    // emplace keeps the first title for a number, whereas repeated FileN lines are all kept.
    if (titled >= 0) titles.emplace(titled, value);
  });
  // Sorting by value puts File10 after File2, and stability leaves equal numbers in body order.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PlaylistEntry> entries;
  entries.reserve(numbered.size());
  for (auto& [number, address] : numbered) {
    // Looked up after the walk, so TitleN may precede or follow its FileN. The title is copied,
    // not moved, since entries with the same number share it.
    auto title = titles.find(number);
    entries.push_back({std::move(address), title == titles.end() ? std::string() : title->second});
  }
  return entries;
}

}  // namespace tolvera::audio
