// SPDX-License-Identifier: GPL-3.0-or-later
// The download callbacks of a response that is not yet known to be the
// stream the caller asked for.
//
// While a stream opens, its response may turn out to be a playlist, an
// error page or data that is not audio; the caller's download callback must
// get none of those, only the status block and body of the response that
// finally plays. So a download holds its callbacks (the status block, the
// body blocks and the end call) in order here, while it still writes the
// body into the download buffer for the opener to identify. The opener then
// releases them, and the download thread delivers the held calls in order
// and goes on calling back directly, or discards them along with the
// download, and the callback never runs.
//
// Callbacks always run on the download thread. A download that ends while
// its callbacks are held waits in wait_for_decision() until the opener
// decides; discard() (which every cancel of the download calls) wakes it.
//
// The hold is bounded: a body that reaches kMaxHeldBytes before the opener
// has identified it makes the hold give up: the held calls are dropped, the
// transfer is refused, and the opener counts the response as failed
// (gave_up()), so that the callback never sees it and memory stays bounded
// however large it is. Once the opener has identified the stream it
// settles the hold (settle()): from then on a download at the bound waits
// the moment until the opener releases or discards it.
//
// Thread-safe; no call waits except wait_for_decision() and admit_body()
// at the bound of a settled hold, and none calls back.
#ifndef TOLVERA_AUDIO_NET_CALLBACK_HOLD_H
#define TOLVERA_AUDIO_NET_CALLBACK_HOLD_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvera::audio {

enum class CallbackMode {
  Direct,  // call back as the response arrives
  Hold,    // hold the calls until released or discarded
};

class CallbackHold {
 public:
  static constexpr size_t kMaxHeldBytes = 1024 * 1024;
  // A body that starts with an ID3v2 tag (cover art of a few megabytes is
  // common before an MP3's first frame) is held for the whole tag, up to
  // this much, and kMaxHeldBytes beyond it.
  static constexpr size_t kMaxHeldTagBytes = 64 * 1024 * 1024;

  enum class Decision { Pending, Released, Discarded };

  // What the download does with a call it is about to make.
  enum class Admission {
    Deliver,   // deliver the released calls, then make this one
    Held,      // kept; make no call now
    Refused,   // discarded, or past the bound unidentified: stop the transfer
    NoMemory,  // stop the transfer as out of memory
  };

  struct Call {
    std::string data;
    bool status = false;  // the status block (length 0), else a body block
  };

  explicit CallbackHold(CallbackMode mode);

  // Download thread.
  Admission admit_status(std::string_view block);
  Admission admit_body(const char* data, size_t size);
  // The held calls once released, in order, each handed out once; empty
  // while pending, after discard(), and when nothing is held.
  std::vector<Call> take_released();
  // Waits until release() or discard() has been called.
  void wait_for_decision();

  // Any thread, never waits. settle(): the opener has identified the
  // stream and is about to release or discard the hold; false when the
  // hold has given up already.
  bool settle();
  void release();
  void discard();
  Decision decision() const;
  // True when the body reached the bound before the hold was settled.
  bool gave_up() const;

 private:
  Admission admit(Call call, size_t body_bytes);

  mutable std::mutex mutex_;
  std::condition_variable decided_;
  Decision decision_;
  bool settled_ = false;
  bool gave_up_ = false;
  std::vector<Call> held_;
  std::atomic<bool> ready_{false};  // released with calls still held
  size_t held_bytes_ = 0;
  // The body's first bytes, as far as they tell an ID3v2 header.
  std::string body_start_;
  // With mutex_ held: how much of this body may be held.
  size_t bound() const;
};

}  // namespace tolvera::audio

#endif
