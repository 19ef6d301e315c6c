// MPEG audio frames (MPEG-1, -2 and -2.5, layers I to III): header parsing
// and a framer that cuts a byte stream into whole, verified frames (see
// decoder/framers/sync_framer.h). Frames of one stream agree on version, layer, rate
// and whether they are mono.
//
// A free-format frame (bitrate index 0) states no bitrate, so no length:
// it ends where the next header of its stream starts, the same header but
// for the bits that may change from frame to frame (padding, private bit,
// mode extension). libmpg123 decodes such frames in feed mode as it does
// any other, so they are framed and played. Its bitrate is then the one
// its length implies.
#ifndef TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H
#define TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "decoder/framers/sync_framer.h"

namespace tolvera::audio {

struct MpegHeader {
  int version = 0;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
  int layer = 0;    // 1 to 3
  int bitrate_kbps = 0;
  int rate = 0;
  int channels = 0;
  size_t frame_bytes = 0;
  size_t samples = 0;  // per channel, per frame
  bool free_format = false;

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

// Parses the four header bytes at data. Reserved values give nullopt; a
// free-format frame gives frame_bytes and bitrate_kbps 0.
std::optional<MpegHeader> parse_mpeg_header(const unsigned char* data);

// Where, within size bytes of the free-format frame at frame, the next
// header of its stream starts; 0 when it is not there.
size_t next_free_format_header(const unsigned char* frame, size_t size);

struct MpegFormat {
  using Header = MpegHeader;
  static constexpr size_t kHeaderBytes = 4;
  static bool could_be_header(const unsigned char* data) {
    return data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
  }
  static std::optional<MpegHeader> parse(const unsigned char* data) {
    return parse_mpeg_header(data);
  }
  // Free format: MPEG-1 layer III at 640 kbit/s and 32 kHz, the most a
  // decoder must take, has frames of 2881 bytes; layer I's run larger.
  static constexpr size_t kMaxUnstatedFrameBytes = 4096;
  static size_t next_header_at(const unsigned char* frame, size_t size) {
    return next_free_format_header(frame, size);
  }
  static void set_unstated_length(MpegHeader& header, size_t frame_bytes) {
    header.frame_bytes = frame_bytes;
    // Bytes per frame over its duration, in kbit/s.
    header.bitrate_kbps = static_cast<int>(std::lround(
        static_cast<double>(frame_bytes) * 8 * header.rate / static_cast<double>(header.samples) /
        1000));
  }
};

class MpegFramer final : public SyncFramer<MpegFormat> {
 public:
  using SyncFramer::SyncFramer;
  int bitrate_kbps() const override { return header().bitrate_kbps; }
};

}  // namespace tolvera::audio

#endif
