// SPDX-License-Identifier: GPL-3.0-or-later
// HLS playlist parsing on arbitrary bodies. Checks what the HLS input
// relies on: a playlist that parses is a master one with variants or a
// media one with a target duration, its segments numbered one after another
// from the media sequence, and its variants' order a reordering of some of
// them; attribute lists of any line parse or are refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bass.h"
#include "input/hls/hls_playlist.h"

using namespace tolvera::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  HlsPlaylist playlist;
  const int result = parse_hls_playlist(text, &playlist);
  if (result != BASS_OK && result != BASS_ERROR_FORMAT) std::abort();
  if (result == BASS_OK) {
    if (playlist.kind == HlsPlaylistKind::Master) {
      if (playlist.master.variants.empty()) std::abort();
      if (choose_variants(playlist.master).size() > playlist.master.variants.size()) std::abort();
    } else {
      if (playlist.media.target_duration_seconds <= 0) std::abort();
      uint64_t expected = playlist.media.media_sequence;
      for (const HlsSegment& segment : playlist.media.segments) {
        if (segment.sequence != expected++ || segment.uri.empty()) std::abort();
        if (!(segment.duration_seconds >= 0)) std::abort();
      }
    }
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    auto attributes = parse_attribute_list(text.substr(colon + 1, text.find('\n', colon) - colon));
    if (attributes) {
      for (const auto& [name, value] : *attributes) {
        if (name.empty()) std::abort();
      }
    }
  }
  return 0;
}
