// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/framers/ogg_bitrate.h"

#include <cmath>
#include <cstring>

namespace tolvera::audio {
namespace {

uint32_t read_le32(const unsigned char* data) {
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

}  // namespace

void OggBitrate::note_beginning(int serial, long sequence,
                                const std::vector<unsigned char>& packet) {
  const unsigned char* bytes = packet.data();
  // The Vorbis identification header holds the rate at byte 12 and the
  // nominal bitrate at byte 20, little-endian.
  if (packet.size() >= 30 && std::memcmp(bytes, "\x01vorbis", 7) == 0) {
    granule_rate_ = static_cast<long>(read_le32(bytes + 12));
    auto nominal = static_cast<int32_t>(read_le32(bytes + 20));
    nominal_kbps_ = nominal > 0 ? static_cast<int>(std::lround(nominal / 1000.0)) : 0;
  } else if (packet.size() >= 19 && std::memcmp(bytes, "OpusHead", 8) == 0) {
    granule_rate_ = 48000;  // Opus counts granules at 48 kHz whatever it codes
    nominal_kbps_ = 0;
  } else {
    return;  // not a stream the figure is taken from
  }
  serial_ = serial;
  last_sequence_ = sequence;
  last_granule_ = 0;
  bytes_since_granule_ = 0;
  counted_bytes_ = 0;
  counted_granules_ = 0;
}

void OggBitrate::note_page(int serial, long sequence, int64_t granule, size_t bytes) {
  if (!serial_ || serial != *serial_) return;
  const bool in_sequence = sequence == last_sequence_ + 1;
  last_sequence_ = sequence;
  if (!in_sequence) {
    // The bytes lost in the gap are unknown, so -1 makes the next granule position a mere starting
    // point: no span that crosses the gap is counted.
    last_granule_ = -1;
    bytes_since_granule_ = 0;
  }
  if (granule == -1) {  // no packet ends on this page
    bytes_since_granule_ += bytes;
    return;
  }
  if (last_granule_ >= 0 && granule > last_granule_) {
    // With 4000 bytes held over, a 12000-byte page that moves the granule from 48000 to 96000 adds
    // 16000 bytes and 48000 granules; at 48 kHz that is one second, so 128 kbit/s.
    counted_bytes_ += bytes_since_granule_ + bytes;
    counted_granules_ += static_cast<uint64_t>(granule - last_granule_);
  }
  last_granule_ = granule;
  bytes_since_granule_ = 0;
}

int OggBitrate::kbps() const {
  if (nominal_kbps_ > 0) return nominal_kbps_;
  if (counted_granules_ == 0 || granule_rate_ <= 0) return 0;
  double seconds = static_cast<double>(counted_granules_) / static_cast<double>(granule_rate_);
  return static_cast<int>(std::lround(static_cast<double>(counted_bytes_) * 8 / seconds / 1000));
}

}  // namespace tolvera::audio
