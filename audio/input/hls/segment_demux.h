// SPDX-License-Identifier: GPL-3.0-or-later
// What a segment format implements: it takes a segment's bytes as they
// come and hands out the elementary audio stream inside them (ADTS frames
// for AAC, MPEG audio frames for MP3), which is what the decoder plugins
// frame and what the download callback records. Nothing of the container
// (TS packets, PES headers, ID3 tags, boxes) reaches either.
//
// One demuxer reads one segment, from its first byte (after the
// initialisation section EXT-X-MAP names, where there is one); the HLS
// input makes a new one for each segment (RFC 8216 3: every segment can be
// decoded on its own, given that section). Not thread-safe: the input's thread alone uses it.
//
// Beside the audio a demuxer finds the titles a segment carries in ID3
// tags (packed audio's leading tag, MPEG-TS timed metadata, fragmented
// MP4's emsg boxes), each with the offset into the elementary bytes it has
// appended where its audio begins; take_titles() hands them out.
#ifndef TOLVERA_AUDIO_INPUT_HLS_SEGMENT_DEMUX_H
#define TOLVERA_AUDIO_INPUT_HLS_SEGMENT_DEMUX_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/hls/id3_title.h"

namespace tolvera::audio {

class SegmentDemux {
 public:
  virtual ~SegmentDemux() = default;

  // Takes the next bytes of the segment and appends the elementary bytes
  // they complete to *elementary. Throws only std::bad_alloc.
  virtual void push(const unsigned char* data, size_t size, std::string* elementary) = 0;
  // The segment has ended; appends whatever it still held.
  virtual void finish(std::string* elementary) = 0;

  // A title the segment carried, and where its audio begins: the size the
  // elementary string had there (counting what it held before this
  // demuxer's first push).
  struct Title {
    size_t elementary_offset = 0;
    Id3Title text;
  };
  // The titles found since the last call, in order.
  std::vector<Title> take_titles() { return std::move(titles_); }

 protected:
  // Reads a whole ID3 tag found at offset in the elementary bytes, and
  // keeps its title, if it names one.
  void found_id3(std::string_view tag, size_t elementary_offset);

 private:
  std::vector<Title> titles_;
};

// The segment formats the HLS input reads.
enum class SegmentFormat {
  MpegTs,       // MPEG-2 transport stream (input/hls/ts_demux.h)
  PackedAudio,  // ADTS or MPEG audio behind an ID3 tag (input/hls/packed_audio.h)
  Fmp4,         // fragmented MP4 (input/hls/fmp4_demux.h)
  Unknown,
};

// Tells the format by a segment's first bytes (at least 376 are enough; a
// shorter segment is told by what it has).
SegmentFormat segment_format_of(std::string_view start);

struct Fmp4Track;

// A demuxer for the format, or null for Unknown, and for Fmp4 without the
// track its initialisation section gave.
std::unique_ptr<SegmentDemux> make_segment_demux(SegmentFormat format,
                                                 const Fmp4Track* track = nullptr);

}  // namespace tolvera::audio

#endif
