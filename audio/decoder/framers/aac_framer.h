// ADTS, the framing of AAC that internet radio sends: header parsing and a
// framer that cuts a byte stream into whole, verified ADTS frames.
//
// It works as the MPEG framer does (decoder/framers/sync_framer.h); frames of one
// stream agree on profile, sampling rate and channel layout. ADTS states no
// bitrate: the framer estimates it from the frame sizes and the sampling
// rate, 1024 samples per raw data block.
//
// Not thread-safe: one thread at a time uses a framer.
#ifndef TOLVERA_AUDIO_DECODE_AAC_FRAMER_H
#define TOLVERA_AUDIO_DECODE_AAC_FRAMER_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "decoder/framers/sync_framer.h"

namespace tolvera::audio {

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

// Parses the seven header bytes at data. Reserved or undecodable values,
// channel layouts defined in the payload (layout 0), and frames too short
// to hold any data give nullopt.
std::optional<AdtsHeader> parse_adts_header(const unsigned char* data);

struct AdtsFormat {
  using Header = AdtsHeader;
  static constexpr size_t kHeaderBytes = 7;
  // Sync word 0xFFF and layer 00; the MPEG version bit and the CRC flag
  // may be either.
  static bool could_be_header(const unsigned char* data) {
    return data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
  }
  static std::optional<AdtsHeader> parse(const unsigned char* data) {
    return parse_adts_header(data);
  }
};

class AdtsFramer final : public SyncFramer<AdtsFormat> {
 public:
  using SyncFramer::SyncFramer;
  // Estimated from the frames: at first from those in hand when the stream
  // was identified, then as a running average of the frames handed out.
  int bitrate_kbps() const override;

 private:
  // Starts the bitrate estimate from the agreeing frames in hand.
  void on_lock() override;
  void on_frame(const AdtsHeader& header) override;

  // Bytes per second of the stream, a running average; 0 while unknown.
  double bytes_per_second_ = 0;
};

}  // namespace tolvera::audio

#endif
