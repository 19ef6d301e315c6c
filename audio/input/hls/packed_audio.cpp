// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/packed_audio.h"

#include <algorithm>

namespace tolvera::audio {
namespace {

// A leading tag of more than this is passed over unread: a title takes a
// few hundred bytes, and a bigger tag holds pictures.
constexpr uint64_t kMaxReadTagBytes = 64 * 1024;

}  // namespace

void PackedAudioDemux::push(const unsigned char* data, size_t size, std::string* elementary) {
  while (size > 0 && !in_audio_) {
    if (skip_ > 0) {
      size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_, size));
      if (reading_tag_) tag_.append(reinterpret_cast<const char*>(data), skipped);
      skip_ -= skipped;
      data += skipped;
      size -= skipped;
      if (skip_ == 0 && reading_tag_) {
        found_id3(tag_, elementary->size());
        tag_.clear();
        reading_tag_ = false;
      }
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
    reading_tag_ = skip_ > 0 && tag <= kMaxReadTagBytes;
    if (reading_tag_) tag_ = header_;
    header_.clear();
  }
  if (in_audio_) elementary->append(reinterpret_cast<const char*>(data), size);
}

void PackedAudioDemux::finish(std::string* elementary) {
  // A segment shorter than a tag's header is audio, if anything.
  if (!in_audio_ && skip_ == 0) elementary->append(header_);
  header_.clear();
  tag_.clear();
}

}  // namespace tolvera::audio
