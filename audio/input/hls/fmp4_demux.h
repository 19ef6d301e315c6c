// SPDX-License-Identifier: GPL-3.0-or-later
// The audio of fragmented MP4 (CMAF) segments: the initialisation section
// that EXT-X-MAP names says which track is the audio and how it is coded
// (parse_fmp4_init()); each media segment's moof boxes say where that
// track's samples lie in the mdat that follows (tfhd, trun, with trex's
// defaults). AAC samples are handed out as ADTS frames, each with the
// header its AudioSpecificConfig gives (object type, rate, channels), and
// MPEG audio samples as they are. An emsg box whose message is an ID3 tag
// gives its title to take_titles(), at the samples that follow it.
//
// Boxes are read as they arrive whole; every size and offset is checked
// against the box it is in, and a sample that lies outside the mdat, or an
// AAC sample too long for an ADTS frame, is dropped.
#ifndef TOLVERA_AUDIO_INPUT_HLS_FMP4_DEMUX_H
#define TOLVERA_AUDIO_INPUT_HLS_FMP4_DEMUX_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/hls/segment_demux.h"

namespace tolvera::audio {

// The audio track of an initialisation section.
struct Fmp4Track {
  enum class Coding { Aac, MpegAudio };
  uint32_t track_id = 0;
  Coding coding = Coding::Aac;
  // For AAC: the ADTS profile (object type - 1), sampling frequency index
  // and channel configuration.
  uint8_t profile = 1;
  uint8_t frequency_index = 4;
  uint8_t channels = 2;
  uint32_t default_sample_size = 0;  // trex's
};

// The first audio track of an initialisation section (ftyp, moov) that the
// library decodes: AAC whose configuration fits an ADTS header (object
// types 1 to 4, or HE-AAC and HE-AAC v2 by their core, a rate from the
// table, a channel configuration from 1 to 7), or MPEG audio. nullopt
// otherwise.
std::optional<Fmp4Track> parse_fmp4_init(std::string_view init);

class Fmp4Demux final : public SegmentDemux {
 public:
  explicit Fmp4Demux(Fmp4Track track) : track_(track) {}
  void push(const unsigned char* data, size_t size, std::string* elementary) override;
  void finish(std::string* elementary) override;

 private:
  struct Sample {
    uint64_t offset;  // in the segment
    uint32_t size;
  };
  // A box's size (UINT64_MAX: to the end of the segment) and the bytes of
  // its header, once data holds enough of it.
  struct BoxHead {
    uint64_t size;
    size_t header;
  };
  static std::optional<BoxHead> box_head(std::string_view data);
  // Passes over the box pending_ begins (UINT64_MAX: everything).
  void skip(uint64_t box_size);
  // The top-level box pending_ holds, at pending_at_ in the segment.
  void read_box(const BoxHead& head, std::string* elementary);
  void read_moof(std::string_view body, uint64_t moof_offset);
  void read_mdat(std::string_view body, uint64_t body_offset, std::string* elementary);
  void hand_out(std::string_view sample, std::string* elementary) const;

  Fmp4Track track_;
  std::string pending_;      // the start of a top-level box not yet whole
  uint64_t pending_at_ = 0;  // its offset in the segment
  bool skipping_ = false;    // a box too large to hold is passed over
  uint64_t skip_left_ = 0;
  std::vector<Sample> samples_;  // the latest moof's, for the next mdat
};

}  // namespace tolvera::audio

#endif
