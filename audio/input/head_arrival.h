// SPDX-License-Identifier: GPL-3.0-or-later
// The moment the final response's head arrives, or the input ends without
// one, for the opening thread to wait on.
//
// arrived() and ended() come from the input's thread; wait() blocks the
// opener until either or the deadline.
#ifndef TOLVERA_AUDIO_INPUT_HEAD_ARRIVAL_H
#define TOLVERA_AUDIO_INPUT_HEAD_ARRIVAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bass.h"

namespace tolvera::audio {

class HeadArrival {
 public:
  void arrived() {
    {
      std::lock_guard lock(mutex_);
      arrived_ = true;
    }
    changed_.notify_all();
  }
  // error: what the input ended with; BASS_OK counts as a broken response.
  void ended(int error) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      error_ = error == BASS_OK ? BASS_ERROR_NET : error;
    }
    changed_.notify_all();
  }
  // BASS_OK once arrived, the input's error once ended without a head,
  // BASS_ERROR_TIMEOUT at the deadline.
  int wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return arrived_ || ended_; });
    if (arrived_) return BASS_OK;
    return ended_ ? error_ : BASS_ERROR_TIMEOUT;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool ended_ = false;
  int error_ = BASS_OK;
};

}  // namespace tolvera::audio

#endif
