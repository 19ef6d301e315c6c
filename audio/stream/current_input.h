// SPDX-License-Identifier: GPL-3.0-or-later
// The input a stream is fed by right now, as the opener replaces it while
// it tries one address after another, and as other threads cancel it.
//
// Thread-safe. start() runs on the opening thread; cancel() may come from
// any thread, never waits, and keeps every later start() from starting
// anything; get() never waits.
#ifndef TOLVERA_AUDIO_STREAM_CURRENT_INPUT_H
#define TOLVERA_AUDIO_STREAM_CURRENT_INPUT_H

#include <memory>
#include <mutex>

#include "input/input.h"
#include "input/download_buffer.h"

namespace tolvera::audio {

class CurrentInput {
 public:
  explicit CurrentInput(std::shared_ptr<DownloadBuffer> buffer) : buffer_(std::move(buffer)) {}

  // Starts an input for request in place of the previous one, whose thread
  // must have ended; the buffer is reset to capacity for it first. Returns
  // null with *error set when cancelled (BASS_ERROR_ABORTED) or when the
  // input cannot start.
  std::shared_ptr<Input> start(DownloadRequest request, size_t capacity, int* error) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      *error = BASS_ERROR_ABORTED;
      return nullptr;
    }
    // The previous input's thread has ended: the buffer is this one's alone.
    if (started_any_) buffer_->reset(capacity);
    started_any_ = true;
    input_ = make_input(std::move(request), buffer_, error);
    return input_;
  }

  // Cancels the buffer and the current input, and every later start().
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    buffer_->cancel();
    if (input_) input_->cancel();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::shared_ptr<Input> get() const {
    std::lock_guard lock(mutex_);
    return input_;
  }

 private:
  const std::shared_ptr<DownloadBuffer> buffer_;
  mutable std::mutex mutex_;
  std::shared_ptr<Input> input_;
  bool cancelled_ = false;
  bool started_any_ = false;  // the buffer may hold an earlier input's bytes
};

}  // namespace tolvera::audio

#endif
