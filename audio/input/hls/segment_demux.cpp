#include "input/hls/segment_demux.h"

#include "input/hls/packed_audio.h"
#include "input/hls/ts_demux.h"

namespace tolvera::audio {

SegmentFormat segment_format_of(std::string_view start) {
  if (start.empty()) return SegmentFormat::Unknown;
  const auto byte = [&start](size_t at) { return static_cast<unsigned char>(start[at]); };
  if (byte(0) == kTsSyncByte &&
      (start.size() <= kTsPacketBytes || byte(kTsPacketBytes) == kTsSyncByte)) {
    return SegmentFormat::MpegTs;
  }
  if (start.substr(0, 3) == "ID3") return SegmentFormat::PackedAudio;
  // ADTS and MPEG audio both begin with an 11-bit sync word.
  if (start.size() >= 2 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) {
    return SegmentFormat::PackedAudio;
  }
  return SegmentFormat::Unknown;
}

std::unique_ptr<SegmentDemux> make_segment_demux(SegmentFormat format) {
  switch (format) {
    case SegmentFormat::MpegTs:
      return std::make_unique<TsDemux>();
    case SegmentFormat::PackedAudio:
      return std::make_unique<PackedAudioDemux>();
    case SegmentFormat::Unknown:
      break;
  }
  return nullptr;
}

}  // namespace tolvera::audio
