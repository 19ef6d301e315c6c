// SPDX-License-Identifier: GPL-3.0-or-later
// When a transfer last made progress, so that the input can tell a stalled
// connection from a slow one.
//
// touch() may come from any thread (curl's callbacks, and the buffer's
// writer once room came); the input's thread reads idle() before it
// sleeps, to sleep no longer than the stall deadline.
#ifndef TOLVERA_AUDIO_INPUT_HTTP_ACTIVITY_TIMER_H
#define TOLVERA_AUDIO_INPUT_HTTP_ACTIVITY_TIMER_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tolvera::audio {

class ActivityTimer {
 public:
  using Clock = std::chrono::steady_clock;

  ActivityTimer() { touch(); }

  // Progress now.
  void touch() { last_ns_.store(now_ns()); }
  // How long since the last progress.
  std::chrono::nanoseconds idle() const {
    return std::chrono::nanoseconds(now_ns() - last_ns_.load());
  }

 private:
  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Clock::now().time_since_epoch())
        .count();
  }

  std::atomic<int64_t> last_ns_{0};
};

}  // namespace tolvera::audio

#endif
