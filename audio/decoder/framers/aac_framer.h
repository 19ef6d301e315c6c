// SPDX-License-Identifier: GPL-3.0-or-later
// ADTS, the framing of AAC that internet radio sends: a framer that cuts a
// byte stream into whole, verified ADTS frames, by the headers of
// decoder/framers/adts_header.h.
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

#include "decoder/framers/adts_header.h"
#include "decoder/framers/sync_framer.h"

namespace tolvera::audio {

struct AdtsFormat {
  using Header = AdtsHeader;
  static constexpr size_t kHeaderBytes = kAdtsHeaderBytes;
  static bool could_be_header(const unsigned char* data) { return could_be_adts_header(data); }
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
