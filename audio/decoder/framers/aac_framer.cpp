#include "decoder/framers/aac_framer.h"

#include <cmath>

namespace tolvera::audio {
namespace {

constexpr size_t kSamplesPerBlock = 1024;
// Sampling rates by index; 12 (7350 Hz) and above are not decoded.
constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};
// Frames looked at for the first bitrate estimate, and the weight of each
// new frame in the running average afterwards (about a second and a half).
constexpr size_t kEstimateFrames = 64;
constexpr double kAverageWeight = 1.0 / 64;

double frame_bytes_per_second(const AdtsHeader& header) {
  return static_cast<double>(header.frame_bytes) * header.rate /
         static_cast<double>(header.blocks * kSamplesPerBlock);
}

}  // namespace

std::optional<AdtsHeader> parse_adts_header(const unsigned char* data) {
  if (!AdtsFormat::could_be_header(data)) return std::nullopt;
  AdtsHeader header;
  const bool crc = (data[1] & 1) == 0;
  header.profile = data[2] >> 6;
  header.rate_index = (data[2] >> 2) & 15;
  header.channel_layout = ((data[2] & 1) << 2) | (data[3] >> 6);
  header.frame_bytes = (static_cast<size_t>(data[3] & 3) << 11) |
                       (static_cast<size_t>(data[4]) << 3) |
                       (static_cast<size_t>(data[5]) >> 5);
  header.blocks = static_cast<size_t>(data[6] & 3) + 1;
  header.header_bytes = crc ? 9 : 7;
  if (header.profile == 2 || header.rate_index >= 12 ||
      header.channel_layout == 0 || header.frame_bytes <= header.header_bytes) {
    return std::nullopt;
  }
  header.rate = kRates[header.rate_index];
  return header;
}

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
