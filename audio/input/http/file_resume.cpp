// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/file_resume.h"

namespace tolvera::audio {

void FileResume::begin(uint64_t requested_offset, int64_t announced,
                       std::optional<ContentRange> range) {
  origin_ = requested_offset;
  resource_length_ = static_cast<int64_t>(requested_offset) + announced;
  if (range) {
    origin_ = range->first;
    resource_length_ = range->length;
  }
}

std::optional<uint64_t> FileResume::already_had(uint64_t handed_on, int status,
                                                int64_t announced,
                                                std::optional<ContentRange> range) const {
  const uint64_t wanted = next_byte(handed_on);
  if (status == 206) {
    // The rest, from the byte asked for or from an earlier one.
    if (!range || range->first > wanted ||
        (resource_length_ >= 0 && range->length >= 0 && range->length != resource_length_)) {
      return std::nullopt;
    }
    return wanted - range->first;
  }
  // The server ignored the range and sends the whole resource again, from
  // its first byte; the bytes up to the one wanted are skipped.
  if (announced < 0 || (resource_length_ >= 0 && announced != resource_length_)) {
    return std::nullopt;
  }
  return wanted;
}

}  // namespace tolvera::audio
