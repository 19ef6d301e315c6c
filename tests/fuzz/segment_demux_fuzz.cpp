// The segment demuxers (MPEG-TS, packed audio) on arbitrary bytes. Checks
// what the HLS input relies on: the audio handed out is never more than
// the segment, and it is the same however the segment's bytes arrive. The
// first byte picks the size of the pieces, the second the demuxer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "input/hls/segment_demux.h"

using namespace tolvera::audio;

namespace {

std::string demux(SegmentFormat format, const uint8_t* data, size_t size, size_t piece) {
  std::unique_ptr<SegmentDemux> demuxer = make_segment_demux(format);
  std::string out;
  for (size_t at = 0; at < size; at += piece) {
    demuxer->push(data + at, std::min(piece, size - at), &out);
  }
  demuxer->finish(&out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] == 0 ? 1 : data[0];
  const SegmentFormat format = (data[1] & 1) ? SegmentFormat::PackedAudio : SegmentFormat::MpegTs;
  data += 2;
  size -= 2;
  const std::string whole = demux(format, data, size, size == 0 ? 1 : size);
  if (whole.size() > size) std::abort();
  if (demux(format, data, size, piece) != whole) std::abort();
  (void)segment_format_of(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
