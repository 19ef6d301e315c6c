// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcm/unit_trail.h"

#include <algorithm>

namespace tolvera::audio {

// The size never passes kMaxHeld, so this one reservation serves each later push_back.
UnitTrail::UnitTrail() { checkpoints_.reserve(kMaxHeld); }

void UnitTrail::add(uint64_t frame, uint64_t byte) {
  std::lock_guard lock(mutex_);
  // Replacing the byte keeps frames strictly rising, which the search in take_before needs: adding
  // (100, 4000), then (100, 4400), leaves only (100, 4400).
  if (!checkpoints_.empty() && checkpoints_.back().frame >= frame) {
    checkpoints_.back().byte = byte;
    return;
  }
  if (checkpoints_.size() >= kMaxHeld) {
    // Keeps the first, third, ... of the older half and all of the newer.
    const size_t half = checkpoints_.size() / 2;
    // Copying in place works because kept never overtakes i. From 512 checkpoints, 128 older and
    // 256 newer ones stay, leaving room for 128 more.
    size_t kept = 0;
    for (size_t i = 0; i < half; i += 2) checkpoints_[kept++] = checkpoints_[i];
    for (size_t i = half; i < checkpoints_.size(); ++i) checkpoints_[kept++] = checkpoints_[i];
    checkpoints_.resize(kept);
  }
  checkpoints_.push_back(Checkpoint{frame, byte});
}

std::optional<uint64_t> UnitTrail::take_before(uint64_t frame) {
  std::lock_guard lock(mutex_);
  const auto passed = std::partition_point(
      checkpoints_.begin(), checkpoints_.end(),
      [frame](const Checkpoint& checkpoint) { return checkpoint.frame < frame; });
  if (passed == checkpoints_.begin()) return std::nullopt;
  const uint64_t byte = std::prev(passed)->byte;
  checkpoints_.erase(checkpoints_.begin(), passed);
  return byte;
}

}  // namespace tolvera::audio
