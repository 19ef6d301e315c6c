// ADTS, the framing of AAC that internet radio sends: header parsing and a
// framer that cuts a byte stream into whole, verified ADTS frames.
//
// It works as the MPEG framer does. The format counts as found only after
// several consecutive frames whose headers agree (profile, sampling rate,
// channel layout), so that a chance sync word in other data is never taken
// for AAC; ID3v2 tags are searched through without counting as junk; once
// locked it resyncs through junk, within a bounded budget, and it hands out
// only whole frames, each followed by another agreeing header (or a tag, or
// the end of the data). ADTS states no bitrate: the framer estimates it from
// the frame sizes and the sampling rate, 1024 samples per raw data block.
//
// Not thread-safe: one thread at a time uses a framer.
#ifndef TOLVERA_AUDIO_DECODE_AAC_FRAMER_H
#define TOLVERA_AUDIO_DECODE_AAC_FRAMER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode/decoder.h"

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

class AdtsFramer final : public Framer {
 public:
  struct Limits {
    // Consecutive agreeing frames that identify the stream at first, and
    // that resync it after a loss.
    size_t frames_to_identify = 4;
    size_t frames_to_resync = 3;
    // Junk allowed before the first frame, and between two frames once
    // playing; past it, next() gives Broken. ID3v2 tags do not count.
    size_t max_junk = 1024 * 1024;
    // An ID3v2 tag's declared size, up to this bound, is searched through
    // without counting as junk; once playing, where a tag is searched
    // through as fast as it comes, up to the smaller bound.
    size_t max_tag = 64 * 1024 * 1024;
    size_t max_tag_once_playing = 16 * 1024 * 1024;
  };

  AdtsFramer();
  explicit AdtsFramer(Limits limits);

  bool push(const unsigned char* data, size_t size) override;
  // Frames that end exactly at the end still count.
  void finish() override;
  // On Frame, unit() holds the frame and header() describes it.
  FrameResult next() override;
  const std::vector<unsigned char>& unit() const override { return frame_; }
  const AdtsHeader& header() const { return header_; }
  bool searching() const override { return searching_; }
  // Estimated from the frames: at first from those in hand when the stream
  // was identified, then as a running average of the frames handed out.
  int bitrate_kbps() const override;

  bool locked() const { return locked_.has_value(); }
  const std::optional<AdtsHeader>& stream() const { return locked_; }
  // Junk skipped since the last good frame (tags not counted), and in all.
  size_t junk_since_unit() const override { return junk_since_frame_; }
  uint64_t junk_total() const { return junk_total_; }

 private:
  enum class Chain { Good, Bad, NeedMore };
  Chain check_chain(size_t offset, size_t frames,
                    const std::optional<AdtsHeader>& wanted) const;
  // Starts the bitrate estimate from the agreeing frames in hand.
  void estimate_from_pending();
  void drop(size_t count, bool junk);
  void compact();

  Limits limits_;
  std::vector<unsigned char> pending_;
  size_t start_ = 0;  // first byte of pending_ not yet used
  uint64_t tag_allowance_ = 0;
  bool finished_ = false;
  bool searching_ = true;
  std::optional<AdtsHeader> locked_;
  std::vector<unsigned char> frame_;
  AdtsHeader header_;
  size_t junk_since_frame_ = 0;
  uint64_t junk_total_ = 0;
  // Bytes per second of the stream, a running average; 0 while unknown.
  double bytes_per_second_ = 0;
};

}  // namespace tolvera::audio

#endif
