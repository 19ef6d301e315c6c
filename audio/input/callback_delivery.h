// SPDX-License-Identifier: GPL-3.0-or-later
// Delivering an input's calls to the caller's download callback: directly,
// or held until the opener releases them (input/callback_hold.h).
//
// Every call runs on the input's thread, marked as inside a download
// callback (inside_download_callback()). A cancelled input starts no call:
// the flag it is given is checked before each one. release() and discard()
// may come from any thread and never wait; the rest is the input thread's.
#ifndef TOLVERA_AUDIO_INPUT_CALLBACK_DELIVERY_H
#define TOLVERA_AUDIO_INPUT_CALLBACK_DELIVERY_H

#include <atomic>
#include <cstddef>
#include <memory>

#include "bass.h"
#include "input/callback_hold.h"

namespace tolvera::audio {

class CallbackDelivery {
 public:
  enum class CallKind { Status, Body };
  enum class Outcome {
    Passed,    // delivered or held
    Refused,   // the transfer must stop (discarded, or held past the bound)
    NoMemory,  // the transfer must stop, out of memory
  };

  // proc may be null: then nothing is ever called or held. With a null
  // hold, proc is called directly. Throws std::bad_alloc.
  CallbackDelivery(DOWNLOADPROC* proc, void* user, std::shared_ptr<CallbackHold> hold,
                   const std::atomic<bool>& cancelled);

  bool has_callback() const { return proc_ != nullptr; }

  // Input thread: a call the callback is to get now, or once released.
  Outcome pass(const char* data, size_t length, CallKind kind);
  // Input thread: pass(), for an input that keeps why its transfer stopped
  // in two flags. True when passed; otherwise sets *out_of_memory (NoMemory)
  // or *refused (Refused) and gives false.
  bool pass_or_mark(const char* data, size_t length, CallKind kind,
                    std::atomic<bool>* out_of_memory, std::atomic<bool>* refused);
  // Input thread: delivers the calls held until release(), if released.
  void deliver_released();
  // Input thread, the input's last call: waits until the opener has
  // decided, delivers what was held, then the end call (null, 0).
  void deliver_end();

  // Any thread, never waits.
  void release() { hold_->release(); }
  void discard() { hold_->discard(); }

 private:
  void call_back(const void* buffer, DWORD length);

  DOWNLOADPROC* const proc_;
  void* const user_;
  const std::atomic<bool>& cancelled_;
  const std::shared_ptr<CallbackHold> hold_;
};

}  // namespace tolvera::audio

#endif
