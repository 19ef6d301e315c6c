// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/callback_hold.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tolvera::audio {
namespace {

// Keeps a response's callbacks in arrival order while its decision is Pending; once Released or
// Discarded, the decision no longer changes. The download thread admits status and body calls and
// collects the kept ones with take_released(), while the opener settles, releases or discards. One
// mutex guards the decision, the list and the byte count, and decided_ wakes threads waiting for
// the decision.
constexpr size_t kId3HeaderBytes = 10;

}  // namespace

CallbackHold::CallbackHold(CallbackMode mode)
    : decision_(mode == CallbackMode::Hold ? Decision::Pending : Decision::Released) {}

CallbackHold::Admission CallbackHold::admit_status(std::string_view block) {
  {
    std::lock_guard lock(mutex_);
    if (decision_ == Decision::Released) return Admission::Deliver;
  }
  try {
    // Status text adds 0 to held_bytes_, since the bound is on the body. The copy is made without
    // the lock, so admit() has to look at the decision again.
    return admit(Call{std::string(block), true}, 0);
  } catch (const std::bad_alloc&) {
    return Admission::NoMemory;
  }
}

size_t CallbackHold::bound() const {
  // "ID3", a version, flags, then the tag's size in four 7-bit bytes; the
  // size counts neither the header nor a footer.
  if (body_start_.size() < kId3HeaderBytes || body_start_.compare(0, 3, "ID3") != 0) {
    return kMaxHeldBytes;
  }
  // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257; with the 10-byte header the tag is 267, and the
  // bound 267 + 1048576 = 1048843 bytes.
  size_t tag = kId3HeaderBytes;
  for (size_t i = 6; i < kId3HeaderBytes; ++i) {
    const auto byte = static_cast<unsigned char>(body_start_[i]);
    // A 7-bit size byte never has its top bit set, so this is no ID3v2 header and earns no extra
    // room.
    if (byte >= 0x80) return kMaxHeldBytes;
    tag += static_cast<size_t>(byte) << (7 * (kId3HeaderBytes - 1 - i));
  }
  if ((static_cast<unsigned char>(body_start_[5]) & 0x10) != 0) tag += kId3HeaderBytes;
  return std::min(tag, kMaxHeldTagBytes) + kMaxHeldBytes;
}

CallbackHold::Admission CallbackHold::admit_body(const char* data, size_t size) {
  try {
    {
      std::unique_lock lock(mutex_);
      if (decision_ == Decision::Released) return Admission::Deliver;
      if (decision_ == Decision::Discarded) return Admission::Refused;
      // The header may be split over several blocks, so its 10 bytes are gathered across calls.
      if (body_start_.size() < kId3HeaderBytes) {
        body_start_.append(data, std::min(size, kId3HeaderBytes - body_start_.size()));
      }
      if (held_bytes_ + size > bound()) {
        if (!settled_) {
          gave_up_ = true;
          decision_ = Decision::Discarded;
          held_.clear();
          held_bytes_ = 0;
          ready_.store(false);
          decided_.notify_all();
          return Admission::Refused;
        }
        // Waiting lets go of the mutex, so release() or discard() can get in. After a release this
        // block is not stored: the caller delivers the held ones, then this one.
        decided_.wait(lock, [this] { return decision_ != Decision::Pending; });
        return decision_ == Decision::Released ? Admission::Deliver : Admission::Refused;
      }
    }
    return admit(Call{std::string(data, size), false}, size);
  } catch (const std::bad_alloc&) {
    return Admission::NoMemory;
  }
}

CallbackHold::Admission CallbackHold::admit(Call call, size_t body_bytes) {
  std::lock_guard lock(mutex_);
  switch (decision_) {
    case Decision::Released:
      return Admission::Deliver;
    case Decision::Discarded:
      return Admission::Refused;
    case Decision::Pending:
      break;
  }
  held_.push_back(std::move(call));
  held_bytes_ += body_bytes;
  return Admission::Held;
}

std::vector<CallbackHold::Call> CallbackHold::take_released() {
  std::vector<Call> taken;
  // Spares the lock on each call once nothing is held. release() sets ready_ with the mutex held,
  // so a thread that was told Deliver sees it.
  if (!ready_.load()) return taken;
  std::lock_guard lock(mutex_);
  if (decision_ != Decision::Released) return taken;
  taken.swap(held_);
  held_bytes_ = 0;
  ready_.store(false);
  return taken;
}

void CallbackHold::wait_for_decision() {
  std::unique_lock lock(mutex_);
  decided_.wait(lock, [this] { return decision_ != Decision::Pending; });
}

bool CallbackHold::settle() {
  std::lock_guard lock(mutex_);
  if (decision_ == Decision::Discarded) return false;
  settled_ = true;
  return true;
}

void CallbackHold::release() {
  std::lock_guard lock(mutex_);
  // After the hold has given up, a late release changes nothing.
  if (decision_ != Decision::Pending) return;
  decision_ = Decision::Released;
  ready_.store(!held_.empty());
  decided_.notify_all();
}

void CallbackHold::discard() {
  std::lock_guard lock(mutex_);
  // A Released decision stays as it is, but calls not yet collected are dropped all the same.
  if (decision_ == Decision::Pending) decision_ = Decision::Discarded;
  held_.clear();
  held_bytes_ = 0;
  ready_.store(false);
  decided_.notify_all();
}

CallbackHold::Decision CallbackHold::decision() const {
  std::lock_guard lock(mutex_);
  return decision_;
}

bool CallbackHold::gave_up() const {
  std::lock_guard lock(mutex_);
  return gave_up_;
}

}  // namespace tolvera::audio
