// SPDX-License-Identifier: GPL-3.0-or-later
// Packed audio segments (RFC 8216 3.4): ADTS AAC or MPEG audio frames as
// they are, behind an ID3v2 tag whose PRIV frame carries the segment's
// first timestamp. The tag is dropped and the frames handed on, so that a
// recording of the station has no tag between every few seconds of audio;
// a title the tag names (TIT2, TPE1) is kept for take_titles(), at the
// segment's first audio byte.
#ifndef TOLVERA_AUDIO_INPUT_HLS_PACKED_AUDIO_H
#define TOLVERA_AUDIO_INPUT_HLS_PACKED_AUDIO_H

#include <cstdint>
#include <string>

#include "input/hls/segment_demux.h"

namespace tolvera::audio {

class PackedAudioDemux final : public SegmentDemux {
 public:
  void push(const unsigned char* data, size_t size, std::string* elementary) override;
  void finish(std::string* elementary) override;

 private:
  // Before the audio: the first bytes, until they tell whether a tag
  // leads, then the tag's bytes still to skip.
  std::string header_;
  uint64_t skip_ = 0;
  bool in_audio_ = false;
  // The tag being skipped, kept whole to read its title when small enough.
  bool reading_tag_ = false;
  std::string tag_;
};

}  // namespace tolvera::audio

#endif
