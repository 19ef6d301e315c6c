// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/mpeg_frames.h"

namespace tolvera::testing {

// Measures MPEG audio frames from their four-byte headers and walks runs of them. The length
// function checks a header and turns its bit fields into a byte length, with 0 meaning "not a
// frame"; the other functions step from header to header by that length, so they must stop at 0 or
// loop forever. It reads four bytes without a bounds check, which leaves that check to the caller.
// The scan finds where a run of frames starts and ends, and the offset lookup builds on its
// result.
size_t mpeg_frame_length(const unsigned char* h, int* rate, int* channels,
                         int* bitrate_kbps) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  int bitrate_index = h[2] >> 4;
  int rate_index = (h[2] >> 2) & 3;
  int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return 0;
  }
  static const int kBitrates[2][3][15] = {
      // MPEG-1: layer I, II, III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      // MPEG-2 and 2.5: layer I, II, III
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  bool mpeg1 = version == 3;
  int layer_number = 4 - layer;  // 1, 2 or 3
  int kbps = kBitrates[mpeg1 ? 0 : 1][layer_number - 1][bitrate_index];
  // MPEG-2 halves the MPEG-1 rate and 2.5 quarters it: 44100 becomes 22050 or 11025.
  int hz = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  if (rate) *rate = hz;
  if (channels) *channels = ((h[3] >> 6) & 3) == 3 ? 1 : 2;
  if (bitrate_kbps) *bitrate_kbps = kbps;
  if (layer_number == 1) return static_cast<size_t>((12 * kbps * 1000 / hz + padding) * 4);
  // Layer III of MPEG-2 and 2.5 carries 576 samples a frame instead of 1152, hence half the
  // factor. MPEG-1 layer III at 128 kbps and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or
  // 418 with padding.
  int per_frame = (layer_number == 3 && !mpeg1) ? 72 : 144;
  return static_cast<size_t>(per_frame * kbps * 1000 / hz + padding);
}

FrameScan scan_mpeg_frames(std::string_view data) {
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Counts whole frames that follow one another from at, and returns the count with the offset
  // just after the last. A frame cut off by the end of the data is not counted.
  auto walk = [&](size_t at, size_t limit) {
    size_t count = 0;
    while (count < limit && at + 4 <= data.size()) {
      size_t length = mpeg_frame_length(bytes + at);
      if (length == 0 || at + length > data.size()) break;
      at += length;
      ++count;
    }
    return std::pair{count, at};
  };
  FrameScan scan;
  for (size_t start = 0; start + 4 <= data.size(); ++start) {
    // One header can turn up by chance in tags or audio data, so a start counts only when three
    // whole frames follow on from it.
    if (walk(start, 3).first < 3) continue;
    auto [count, end] = walk(start, static_cast<size_t>(-1));
    scan.frames = count;
    scan.first = start;
    scan.end = end;
    mpeg_frame_length(bytes + start, &scan.rate, &scan.channels, &scan.bitrate_kbps);
    break;
  }
  return scan;
}

size_t offset_after_frames(std::string_view data, size_t count) {
  FrameScan scan = scan_mpeg_frames(data);
  if (count >= scan.frames) return scan.end;
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t at = scan.first;
  // Needs no bounds check: count is below scan.frames, so each header read here was already
  // accepted by the scan.
  for (size_t i = 0; i < count; ++i) at += mpeg_frame_length(bytes + at);
  return at;
}

// Unlike the scan, this does not search for a start: data that does not begin with a frame gives
// an empty list. The views point into data, whose buffer must outlive them.
std::vector<std::string_view> split_mpeg_frames(std::string_view data) {
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::vector<std::string_view> frames;
  for (size_t at = 0; at + 4 <= data.size();) {
    size_t length = mpeg_frame_length(bytes + at);
    if (length == 0 || length > data.size() - at) break;
    frames.push_back(data.substr(at, length));
    at += length;
  }
  return frames;
}

}  // namespace tolvera::testing
