// MPEG audio frames (MPEG-1, -2 and -2.5, layers I to III): header parsing
// and a framer that cuts a byte stream into whole, verified frames (see
// decoder/framers/sync_framer.h). Frames of one stream agree on version, layer, rate
// and whether they are mono.
#ifndef TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H
#define TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H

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

  // Frames of one stream agree on these; the bitrate and stereo mode may
  // change from frame to frame.
  bool same_stream(const MpegHeader& other) const {
    return version == other.version && layer == other.layer &&
           rate == other.rate && channels == other.channels;
  }
};

// Parses the four header bytes at data. Free-format frames (no bitrate
// index) and reserved values give nullopt.
std::optional<MpegHeader> parse_mpeg_header(const unsigned char* data);

struct MpegFormat {
  using Header = MpegHeader;
  static constexpr size_t kHeaderBytes = 4;
  static bool could_be_header(const unsigned char* data) {
    return data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
  }
  static std::optional<MpegHeader> parse(const unsigned char* data) {
    return parse_mpeg_header(data);
  }
};

class MpegFramer final : public SyncFramer<MpegFormat> {
 public:
  using SyncFramer::SyncFramer;
  int bitrate_kbps() const override { return header().bitrate_kbps; }
};

}  // namespace tolvera::audio

#endif
