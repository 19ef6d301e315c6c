// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/callback_delivery.h"

#include <string_view>

#include "input/input.h"

namespace tolvera::audio {
namespace {

// Hands an input's status block, body blocks and end marker to the caller's download callback, or
// leaves them with the hold while that is undecided. pass() asks the hold what to do with a call
// and acts on the answer; pass_or_mark() turns the outcome into a bool and a flag. Calls the hold
// kept go out through deliver_released() ahead of newer ones, which preserves arrival order. The
// callback is run through call_back(), whose per-thread depth count is what
// inside_download_callback() reads.
thread_local int callback_depth = 0;

}  // namespace

// Other threads read their own count, so they get false even while a callback runs on the input's
// thread.
bool inside_download_callback() { return callback_depth > 0; }

// A null proc replaces even a given hold with a Direct one, which is decided from the start, so
// deliver_end() does not wait. cancelled is kept by reference and must outlive this object.
CallbackDelivery::CallbackDelivery(DOWNLOADPROC* proc, void* user,
                                   std::shared_ptr<CallbackHold> hold,
                                   const std::atomic<bool>& cancelled)
    : proc_(proc),
      user_(user),
      cancelled_(cancelled),
      hold_(proc != nullptr && hold != nullptr
                ? std::move(hold)
                : std::make_shared<CallbackHold>(CallbackMode::Direct)) {}

void CallbackDelivery::call_back(const void* buffer, DWORD length) {
  ++callback_depth;
  proc_(buffer, length, user_);
  --callback_depth;
}

void CallbackDelivery::deliver_released() {
  if (proc_ == nullptr) return;
  for (const CallbackHold::Call& call : hold_->take_released()) {
    // Returning here drops the rest of the batch, as take_released() has already emptied the hold.
    if (cancelled_.load()) return;
    call_back(call.data.data(), call.status ? 0 : static_cast<DWORD>(call.data.size()));
  }
}

CallbackDelivery::Outcome CallbackDelivery::pass(const char* data, size_t length,
                                                 CallKind kind) {
  if (proc_ == nullptr) return Outcome::Passed;
  const bool status = kind == CallKind::Status;
  CallbackHold::Admission admission = status
                                          ? hold_->admit_status(std::string_view(data, length))
                                          : hold_->admit_body(data, length);
  switch (admission) {
    case CallbackHold::Admission::Deliver:
      // The release may have come since the last call, so older held calls must go out first.
      deliver_released();
      // Checked again because a cancel may arrive during the calls above; the outcome is still
      // Passed.
      if (!cancelled_.load()) call_back(data, status ? 0 : static_cast<DWORD>(length));
      return Outcome::Passed;
    case CallbackHold::Admission::Held:
      return Outcome::Passed;
    case CallbackHold::Admission::Refused:
      return Outcome::Refused;
    case CallbackHold::Admission::NoMemory:
      return Outcome::NoMemory;
  }
  return Outcome::Refused;
}

bool CallbackDelivery::pass_or_mark(const char* data, size_t length, CallKind kind,
                                    std::atomic<bool>* out_of_memory,
                                    std::atomic<bool>* refused) {
  switch (pass(data, length, kind)) {
    case Outcome::Passed:
      return true;
    case Outcome::NoMemory:
      out_of_memory->store(true);
      return false;
    case Outcome::Refused:
      refused->store(true);
      return false;
  }
  return false;
}

void CallbackDelivery::deliver_end() {
  // The end call comes after every held call, and only once the opener has
  // said whether this response is the stream at all.
  hold_->wait_for_decision();
  // A discarded response, also one the hold gave up on before any cancel,
  // is not the stream: it gets no end call either.
  if (hold_->decision() == CallbackHold::Decision::Discarded) return;
  deliver_released();
  if (!cancelled_.load() && proc_ != nullptr) call_back(nullptr, 0);
}

}  // namespace tolvera::audio
