// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG audio frame headers (MPEG-1, -2 and -2.5, layers I to III): what the
// four bytes at a frame's start say. Plain functions on bytes, shared by the
// MPEG framer (decoder/framers/mpeg_framer.h) and the player's song cutter,
// so that both find a station's frames by the same rules.
//
// A free-format frame (bitrate index 0) states no bitrate, so no length:
// it ends where the next header of its stream starts, the same header but
// for the bits that may change from frame to frame (padding, private bit,
// mode extension).
//
// Threads: pure functions of their arguments; any thread.
#ifndef TOLVERA_AUDIO_DECODE_MPEG_HEADER_H
#define TOLVERA_AUDIO_DECODE_MPEG_HEADER_H

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tolvera::audio {

inline constexpr size_t kMpegHeaderBytes = 4;

// Free format: MPEG-1 layer III at 640 kbit/s and 32 kHz, the most a
// decoder must take, has frames of 2881 bytes; layer I's run larger. A
// free-format frame longer than this is not taken for one.
inline constexpr size_t kMpegMaxFreeFormatFrameBytes = 4096;

struct MpegHeader {
  int version = 0;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
  int layer = 0;    // 1 to 3
  int bitrate_kbps = 0;
  int rate = 0;
  int channels = 0;
  size_t frame_bytes = 0;
  size_t samples = 0;  // per channel, per frame
  bool free_format = false;
  bool crc = false;  // a 16-bit CRC follows the header

  // Frames of one stream agree on these; the bitrate and stereo mode may
  // change from frame to frame, except in free format: there the length is
  // the same but for padding (one slot), as libmpg123 expects, which also
  // keeps a pattern that recurs in another format's frames (a pure tone's
  // AAC frames) from passing for free-format frames.
  bool same_stream(const MpegHeader& other) const {
    if (version != other.version || layer != other.layer || rate != other.rate ||
        channels != other.channels || free_format != other.free_format) {
      return false;
    }
    if (!free_format || frame_bytes == 0 || other.frame_bytes == 0) return true;
    const size_t slot = layer == 1 ? 4 : 1;
    const size_t longer = std::max(frame_bytes, other.frame_bytes);
    return longer - std::min(frame_bytes, other.frame_bytes) <= slot;
  }
};

// The sync word and the first bits of a header: where parsing is worth it.
inline bool could_be_mpeg_header(const unsigned char* data) {
  return data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
}

// Parses the four header bytes at data. Reserved values give nullopt; a
// free-format frame gives frame_bytes and bitrate_kbps 0.
std::optional<MpegHeader> parse_mpeg_header(const unsigned char* data);

// Where, within size bytes of the free-format frame at frame, the next
// header of its stream starts; 0 when it is not there.
size_t next_free_format_header(const unsigned char* frame, size_t size);

}  // namespace tolvera::audio

#endif
