// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/framers/aac_framer.h"

#include <cmath>

namespace tolvera::audio {
namespace {

constexpr size_t kSamplesPerBlock = 1024;
// Frames looked at for the first bitrate estimate, and the weight of each
// new frame in the running average afterwards (about a second and a half).
constexpr size_t kEstimateFrames = 64;
constexpr double kAverageWeight = 1.0 / 64;

double frame_bytes_per_second(const AdtsHeader& header) {
  return static_cast<double>(header.frame_bytes) * header.rate /
         static_cast<double>(header.blocks * kSamplesPerBlock);
}

}  // namespace

int AdtsFramer::bitrate_kbps() const {
  return static_cast<int>(std::lround(bytes_per_second_ * 8 / 1000));
}

void AdtsFramer::on_lock() {
  const unsigned char* data = held();
  const size_t size = pending();
  const AdtsHeader& wanted = *stream();
  size_t position = 0;
  size_t bytes = 0;
  size_t samples = 0;
  for (size_t frames = 0; frames < kEstimateFrames; ++frames) {
    if (position + AdtsFormat::kHeaderBytes > size) break;
    std::optional<AdtsHeader> header = parse_adts_header(data + position);
    if (!header || !header->same_stream(wanted) || position + header->frame_bytes > size) {
      break;
    }
    bytes += header->frame_bytes;
    samples += header->blocks * kSamplesPerBlock;
    position += header->frame_bytes;
  }
  if (samples > 0) {
    bytes_per_second_ = static_cast<double>(bytes) * wanted.rate / static_cast<double>(samples);
  }
}

void AdtsFramer::on_frame(const AdtsHeader& header) {
  bytes_per_second_ += (frame_bytes_per_second(header) - bytes_per_second_) * kAverageWeight;
}

}  // namespace tolvera::audio
