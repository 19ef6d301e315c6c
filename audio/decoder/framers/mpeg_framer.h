// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG audio frames (MPEG-1, -2 and -2.5, layers I to III): a framer that
// cuts a byte stream into whole, verified frames (see
// decoder/framers/sync_framer.h), by the headers of
// decoder/framers/mpeg_header.h. Frames of one stream agree on version,
// layer, rate and whether they are mono.
//
// A free-format frame (bitrate index 0) states no length: it ends where the
// next header of its stream starts (mpeg_header.h). libmpg123 decodes such
// frames in feed mode as it does any other, so they are framed and played.
// Its bitrate is then the one its length implies.
#ifndef TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H
#define TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "decoder/framers/mpeg_header.h"
#include "decoder/framers/sync_framer.h"

namespace tolvera::audio {

struct MpegFormat {
  using Header = MpegHeader;
  static constexpr size_t kHeaderBytes = kMpegHeaderBytes;
  static bool could_be_header(const unsigned char* data) { return could_be_mpeg_header(data); }
  static std::optional<MpegHeader> parse(const unsigned char* data) {
    return parse_mpeg_header(data);
  }
  static constexpr size_t kMaxUnstatedFrameBytes = kMpegMaxFreeFormatFrameBytes;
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
