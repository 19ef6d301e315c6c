// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/framers/adts_header.h"

namespace tolvera::audio {
namespace {

// Sampling rates by index; 12 (7350 Hz) and above are not decoded.
constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};

}  // namespace

std::optional<AdtsHeader> parse_adts_header(const unsigned char* data) {
  if (!could_be_adts_header(data)) return std::nullopt;
  AdtsHeader header;
  // The flag is inverted: a clear bit means a CRC follows, making the header 9 bytes.
  const bool crc = (data[1] & 1) == 0;
  header.profile = data[2] >> 6;
  header.rate_index = (data[2] >> 2) & 15;
  header.channel_layout = ((data[2] & 1) << 2) | (data[3] >> 6);
  // Thirteen bits over three bytes, at most 8191: with low bits 0 in byte 3, then 0x2E and 0x60,
  // the length is 46 * 8 + 3 = 371.
  header.frame_bytes = (static_cast<size_t>(data[3] & 3) << 11) |
                       (static_cast<size_t>(data[4]) << 3) |
                       (static_cast<size_t>(data[5]) >> 5);
  // Stored as the count minus one, so it is never zero and can serve as a divisor.
  header.blocks = static_cast<size_t>(data[6] & 3) + 1;
  header.header_bytes = crc ? 9 : 7;
  // Must precede the kRates lookup, since a four-bit index reaches 15 but the table ends at 11.
  if (header.profile == 2 || header.rate_index >= 12 ||
      header.channel_layout == 0 || header.frame_bytes <= header.header_bytes) {
    return std::nullopt;
  }
  header.rate = kRates[header.rate_index];
  return header;
}

}  // namespace tolvera::audio
