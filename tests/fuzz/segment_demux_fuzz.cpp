// SPDX-License-Identifier: GPL-3.0-or-later
// The segment demuxers (MPEG-TS, packed audio, fragmented MP4) and the
// reading of an MP4 initialisation section on arbitrary bytes. Checks what
// the HLS input relies on: the audio handed out is the same however the
// segment's bytes arrive, and never more than the segment (but for the
// ADTS headers put before AAC samples from MP4, 7 bytes for every sample
// of at least one byte), and the titles found in ID3 tags are the same,
// in order, each keyed within the audio handed out. The first byte picks the size of the pieces, the
// second the demuxer (0 TS, 1 packed audio, 2 fragmented MP4 of AAC, 3 of
// MPEG audio) or, with 4, the initialisation section's reading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/hls/fmp4_demux.h"
#include "input/hls/segment_demux.h"

using namespace tolvera::audio;

namespace {

struct Demuxed {
  std::string audio;
  std::vector<SegmentDemux::Title> titles;
};

Demuxed demux(SegmentFormat format, const Fmp4Track& track, const uint8_t* data, size_t size,
              size_t piece) {
  std::unique_ptr<SegmentDemux> demuxer = make_segment_demux(format, &track);
  Demuxed out;
  for (size_t at = 0; at < size; at += piece) {
    demuxer->push(data + at, std::min(piece, size - at), &out.audio);
  }
  demuxer->finish(&out.audio);
  out.titles = demuxer->take_titles();
  return out;
}

bool same_titles(const std::vector<SegmentDemux::Title>& a,
                 const std::vector<SegmentDemux::Title>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] == 0 ? 1 : data[0];
  const uint8_t which = data[1] % 5;
  data += 2;
  size -= 2;
  if (which == 4) {
    std::optional<Fmp4Track> track =
        parse_fmp4_init(std::string_view(reinterpret_cast<const char*>(data), size));
    if (track && track->coding == Fmp4Track::Coding::Aac &&
        (track->frequency_index > 12 || track->channels < 1 || track->channels > 7)) {
      std::abort();
    }
    return 0;
  }
  constexpr SegmentFormat kFormats[] = {SegmentFormat::MpegTs, SegmentFormat::PackedAudio,
                                        SegmentFormat::Fmp4, SegmentFormat::Fmp4};
  Fmp4Track track;
  track.track_id = 1;
  if (which == 3) track.coding = Fmp4Track::Coding::MpegAudio;
  const SegmentFormat format = kFormats[which];
  const Demuxed whole = demux(format, track, data, size, size == 0 ? 1 : size);
  const size_t allowed = which == 2 ? size + size * 7 : size;
  if (whole.audio.size() > allowed) std::abort();
  const Demuxed pieces = demux(format, track, data, size, piece);
  if (pieces.audio != whole.audio) std::abort();
  if (!same_titles(pieces.titles, whole.titles)) std::abort();
  size_t previous = 0;
  for (const SegmentDemux::Title& title : whole.titles) {
    if (title.elementary_offset < previous || title.elementary_offset > whole.audio.size()) {
      std::abort();
    }
    previous = title.elementary_offset;
  }
  (void)segment_format_of(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
