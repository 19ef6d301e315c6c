// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcm/pcm_event_queue.h"

#include <new>
#include <utility>

namespace tolvera::audio {

bool PcmEventQueue::add(PcmEvent event) {
  std::lock_guard lock(mutex_);
  // Making room comes before the push, so on a full queue a failed push loses the oldest event as
  // well as the new one.
  if (events_.size() >= kMaxHeld) events_.pop_front();
  try {
    events_.push_back(std::move(event));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::vector<PcmEvent> PcmEventQueue::take_up_to(uint64_t frame) {
  std::vector<PcmEvent> taken;
  std::lock_guard lock(mutex_);
  // Counting stops at the first later event, so this relies on add's frame order.
  size_t count = 0;
  while (count < events_.size() && events_[count].frame <= frame) ++count;
  if (count == 0) return taken;
  // Reserving before the first move means a failure here leaves the queue whole.
  try {
    taken.reserve(count);
  } catch (const std::bad_alloc&) {
    return taken;  // left in the queue for a later call
  }
  for (size_t i = 0; i < count; ++i) taken.push_back(std::move(events_[i]));
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

}  // namespace tolvera::audio
