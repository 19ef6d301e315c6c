// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/segment_demux.h"

#include "input/hls/fmp4_demux.h"
#include "input/hls/packed_audio.h"
#include "input/hls/ts_demux.h"

namespace tolvera::audio {

// Tells a segment's container by its first bytes, makes the demuxer that reads it, and gives
// demuxers one shared way to keep titles. The format segment_format_of() finds selects the class
// in make_segment_demux(), which gives null where it has none to make. While reading, a demuxer
// passes whole ID3 tags to found_id3(), which queues those naming a title or artist until
// take_titles() empties the queue.
void SegmentDemux::found_id3(std::string_view tag, size_t elementary_offset) {
  std::optional<Id3Title> title = read_id3_title(tag);
  if (title) titles_.push_back({elementary_offset, std::move(*title)});
}

SegmentFormat segment_format_of(std::string_view start) {
  if (start.empty()) return SegmentFormat::Unknown;
  const auto byte = [&start](size_t at) { return static_cast<unsigned char>(start[at]); };
  // A single sync byte could be chance, so the next packet's is checked too when the bytes reach
  // that far.
  if (byte(0) == kTsSyncByte &&
      (start.size() <= kTsPacketBytes || byte(kTsPacketBytes) == kTsSyncByte)) {
    return SegmentFormat::MpegTs;
  }
  if (start.substr(0, 3) == "ID3") return SegmentFormat::PackedAudio;
  // A fragmented MP4 segment starts with one of these boxes.
  constexpr std::string_view kFirstBoxes[] = {"styp", "moof", "sidx", "ftyp",
                                              "emsg", "prft", "free"};
  // A box opens with a four-byte size and then its four-byte type.
  if (start.size() >= 8) {
    const std::string_view type = start.substr(4, 4);
    for (std::string_view box : kFirstBoxes) {
      if (type == box) return SegmentFormat::Fmp4;
    }
  }
  // ADTS and MPEG audio both begin with an 11-bit sync word.
  if (start.size() >= 2 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) {
    return SegmentFormat::PackedAudio;
  }
  return SegmentFormat::Unknown;
}

std::unique_ptr<SegmentDemux> make_segment_demux(SegmentFormat format,
                                                 const Fmp4Track* track) {
  switch (format) {
    case SegmentFormat::MpegTs:
      return std::make_unique<TsDemux>();
    case SegmentFormat::PackedAudio:
      return std::make_unique<PackedAudioDemux>();
    case SegmentFormat::Fmp4:
      if (track == nullptr) return nullptr;
      return std::make_unique<Fmp4Demux>(*track);
    case SegmentFormat::Unknown:
      break;
  }
  return nullptr;
}

}  // namespace tolvera::audio
