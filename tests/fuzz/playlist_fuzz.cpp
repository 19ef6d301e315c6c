// SPDX-License-Identifier: GPL-3.0-or-later
// Playlist recognition and parsing on arbitrary bodies. Checks what
// opening relies on: a body is undecided only while more may follow and it
// is shorter than the sniffing limit; a kind decided from the first bytes
// stays the same however much more of the body arrives; entries are
// non-empty single lines without surrounding blanks, no more than the body
// has lines, also of the body decoded as UTF-16 when it has that mark.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "playlist/sniff.h"
#include "playlist/utf16.h"

namespace {

using namespace tolvera::audio;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  const BodyKind whole = sniff_playlist(body, BodyEnd::Complete);
  if (whole == BodyKind::Undecided) std::abort();
  // Prefixes as the network may deliver them: every short one, then a few.
  for (size_t n = 0; n <= size; n = n < 64 ? n + 1 : n * 2) {
    BodyKind early = sniff_playlist(body.substr(0, n), BodyEnd::MayFollow);
    if (early == BodyKind::Undecided) {
      if (n >= kPlaylistSniffBytes) std::abort();
    } else if (early != whole) {
      std::abort();
    }
  }
  const std::string text = playlist_as_utf8(body);
  (void)is_hls(text);
  for (auto parse : {&pls_entries, &m3u_entries}) {
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    auto entries = parse(text);
    if (entries.size() > lines) std::abort();
    for (const PlaylistEntry& parsed : entries) {
      const std::string& entry = parsed.address;
      if (parsed.name.find('\n') != std::string::npos) std::abort();
      if (entry.empty() || blank(entry.front()) || blank(entry.back()) ||
          entry.find('\n') != std::string::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
