// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/framers/mpeg_header.h"

namespace tolvera::audio {
namespace {

// Bitrates in kbit/s by [table][index]; index 0 is free format (no stated
// bitrate) and 15 is not valid. Tables: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I; MPEG-2/2.5
// layers II and III.
constexpr int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

}  // namespace

std::optional<MpegHeader> parse_mpeg_header(const unsigned char* data) {
  if (!could_be_mpeg_header(data)) return std::nullopt;
  int version_bits = (data[1] >> 3) & 3;
  int layer_bits = (data[1] >> 1) & 3;
  int bitrate_index = (data[2] >> 4) & 15;
  int rate_index = (data[2] >> 2) & 3;
  int padding = (data[2] >> 1) & 1;
  int mode = (data[3] >> 6) & 3;
  int emphasis = data[3] & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 15 || rate_index == 3 ||
      emphasis == 2) {
    return std::nullopt;
  }
  MpegHeader header;
  int version_row = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  header.version = version_row == 0 ? 10 : version_row == 1 ? 20 : 25;
  header.layer = 4 - layer_bits;
  int table = version_row == 0 ? header.layer - 1 : header.layer == 1 ? 3 : 4;
  header.bitrate_kbps = kBitrates[table][bitrate_index];
  header.rate = kRates[version_row][rate_index];
  header.channels = mode == 3 ? 1 : 2;
  header.crc = (data[1] & 1) == 0;
  header.samples = header.layer == 1 ? 384 : header.layer == 3 && header.version != 10 ? 576 : 1152;
  if (bitrate_index == 0) {  // see the header file
    header.free_format = true;
    return header;
  }
  const size_t bits_per_second = static_cast<size_t>(header.bitrate_kbps) * 1000;
  const size_t rate = static_cast<size_t>(header.rate);
  if (header.layer == 1) {
    header.frame_bytes = (12 * bits_per_second / rate + padding) * 4;
  } else if (header.samples == 576) {
    header.frame_bytes = 72 * bits_per_second / rate + padding;
  } else {
    header.frame_bytes = 144 * bits_per_second / rate + padding;
  }
  if (header.frame_bytes < 4) return std::nullopt;
  return header;
}

size_t next_free_format_header(const unsigned char* frame, size_t size) {
  // The bits a stream's headers share: all but padding and the private bit
  // (byte 2) and the mode extension (byte 3).
  constexpr unsigned char kShared[4] = {0xFF, 0xFF, 0xFC, 0xCF};
  auto same = [&](const unsigned char* other) {
    for (size_t i = 0; i < 4; ++i) {
      if ((other[i] & kShared[i]) != (frame[i] & kShared[i])) return false;
    }
    return true;
  };
  // The smallest frame: a header and a little data.
  for (size_t at = 2 * kMpegHeaderBytes; at + kMpegHeaderBytes <= size; ++at) {
    if (same(frame + at)) return at;
  }
  return 0;
}

}  // namespace tolvera::audio
