/*
 * Collects the FileN values of a PLS body in one pass, each paired with its N, then sorts by N and
 * returns the addresses alone. The "[playlist]" header is not checked here: like any line without
 * '=', it is skipped.
 */
#include "playlist/pls.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "playlist/text.h"

namespace tolvera::audio {
namespace {

using namespace playlist_text;

// The N of a PLS "FileN" key, or -1 for any other key.
int64_t pls_file_number(std::string_view key) {
  if (!starts_with_any_case(key, "file") || key.size() == 4) return -1;
  int64_t number = 0;
  for (char c : key.substr(4)) {
    if (c < '0' || c > '9') return -1;
    // "File007" gives 7; the cap keeps a long run of digits from overflowing.
    number = std::min<int64_t>(number * 10 + (c - '0'), INT32_MAX);
  }
  return number;
}

}  // namespace

std::vector<std::string> pls_entries(std::string_view body) {
  std::vector<std::pair<int64_t, std::string>> numbered;
  for_each_line(body, [&](std::string_view line) {
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    int64_t number = pls_file_number(trimmed(line.substr(0, equals)));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (number >= 0 && !value.empty()) numbered.emplace_back(number, value);
  });
  // Stable, so entries sharing a number stay in the order of the body.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> entries;
  entries.reserve(numbered.size());
  for (auto& [number, address] : numbered) entries.push_back(std::move(address));
  return entries;
}

}  // namespace tolvera::audio
