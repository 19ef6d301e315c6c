// SPDX-License-Identifier: GPL-3.0-or-later
// ADTS headers, the framing of AAC that internet radio sends: what the seven
// bytes at a frame's start say. Plain functions on bytes, shared by the ADTS
// framer (decoder/framers/aac_framer.h) and the player's song cutter, so
// that both find a station's frames by the same rules.
//
// Threads: pure functions of their arguments; any thread.
#ifndef TOLVERA_AUDIO_DECODE_ADTS_HEADER_H
#define TOLVERA_AUDIO_DECODE_ADTS_HEADER_H

#include <cstddef>
#include <optional>

namespace tolvera::audio {

inline constexpr size_t kAdtsHeaderBytes = 7;

struct AdtsHeader {
  int profile = 0;  // 0 Main, 1 LC, 3 LTP (SSR, 2, is not decoded)
  int rate_index = 0;
  int rate = 0;            // the AAC core's rate; SBR may double it
  int channel_layout = 0;  // 1 to 7
  size_t header_bytes = 0;  // 7, or 9 with a CRC
  size_t frame_bytes = 0;   // header included
  size_t blocks = 0;        // raw data blocks, 1024 samples each

  // Frames of one stream agree on these.
  bool same_stream(const AdtsHeader& other) const {
    return profile == other.profile && rate_index == other.rate_index &&
           channel_layout == other.channel_layout;
  }
};

// Sync word 0xFFF and layer 00; the MPEG version bit and the CRC flag may be
// either.
inline bool could_be_adts_header(const unsigned char* data) {
  return data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// Parses the seven header bytes at data. Reserved or undecodable values,
// channel layouts defined in the payload (layout 0), and frames too short
// to hold any data give nullopt.
std::optional<AdtsHeader> parse_adts_header(const unsigned char* data);

}  // namespace tolvera::audio

#endif
