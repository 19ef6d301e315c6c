#include "input/hls/packed_audio.h"

#include <algorithm>

namespace tolvera::audio {
namespace {

constexpr size_t kId3HeaderBytes = 10;

// The whole length of the ID3v2 tag whose header this is (its footer
// included), or 0 when it is not one.
uint64_t id3_tag_length(const std::string& header) {
  auto byte = [&header](size_t at) { return static_cast<unsigned char>(header[at]); };
  if (header.compare(0, 3, "ID3") != 0 || byte(3) == 0xFF || byte(4) == 0xFF) return 0;
  uint64_t size = 0;
  for (size_t at = 6; at < 10; ++at) {
    if (byte(at) & 0x80) return 0;  // not syncsafe
    size = (size << 7) | byte(at);
  }
  const bool footer = (byte(5) & 0x10) != 0;
  return kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
}

}  // namespace

void PackedAudioDemux::push(const unsigned char* data, size_t size, std::string* elementary) {
  while (size > 0 && !in_audio_) {
    if (skip_ > 0) {
      size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_, size));
      skip_ -= skipped;
      data += skipped;
      size -= skipped;
      continue;
    }
    size_t wanted = std::min(kId3HeaderBytes - header_.size(), size);
    header_.append(reinterpret_cast<const char*>(data), wanted);
    data += wanted;
    size -= wanted;
    const size_t told = std::min<size_t>(header_.size(), 3);
    if (header_.size() < kId3HeaderBytes && header_.compare(0, told, "ID3", 0, told) == 0) {
      continue;  // a tag's header may still be arriving
    }
    const uint64_t tag = header_.size() == kId3HeaderBytes ? id3_tag_length(header_) : 0;
    if (tag == 0) {
      // The audio begins: what was looked at belongs to it.
      in_audio_ = true;
      elementary->append(header_);
      header_.clear();
      break;
    }
    // Another tag may follow this one before the audio.
    skip_ = tag - kId3HeaderBytes;
    header_.clear();
  }
  if (in_audio_) elementary->append(reinterpret_cast<const char*>(data), size);
}

void PackedAudioDemux::finish(std::string* elementary) {
  // A segment shorter than a tag's header is audio, if anything.
  if (!in_audio_ && skip_ == 0) elementary->append(header_);
  header_.clear();
}

}  // namespace tolvera::audio
