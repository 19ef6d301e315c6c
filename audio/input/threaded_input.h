// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every input that runs on a thread of its own (see
// input/input.h for the contract every input keeps), in the manner of a
// threaded input stream: the base owns the thread, starting it, cancelling
// it and joining it, the flags that stop it, the caller's download
// callback (held while the stream opens: input/callback_delivery.h), the
// moment the head arrives, and the input's end. An input kind only fills
// it: it prepares its handles on the opening thread (prepare()), fetches
// the body on the input's thread (fill()), handing it on through
// hand_on(), and makes its thread look at the flags at once when asked
// (wake()).
//
// The thread: prepare() runs in start_thread(), on the opening thread,
// and never waits for the network. Then the thread runs fill() and, once
// it returns, ends the input: not connected, the buffer finished with
// fill()'s error, the head's waiter told, the held calls delivered or
// dropped and the end call made (CallbackDelivery::deliver_end()), then
// finished() and the request's on_finished. A std::bad_alloc out of
// fill() ends the input with BASS_ERROR_MEM; nothing else may leave it.
//
// Cancelling is prompt: cancel() sets the flag, discards the held calls,
// cancels the buffer (waking a writer waiting for room) and calls wake(),
// whose job is to end whatever wait the thread is in (curl's poll, a sleep
// until a reload); every wait of fill() must look at the flags when woken,
// and every transfer's progress callback must too. close_connection() does
// the same with broken_.
//
// The thread holds the input alive until it ends, so the input's last
// owner may let it go from inside a callback: then the thread is detached
// by its own destructor, having done its last work. Anyone else joins it
// with join(), holding no lock, and never inside a download callback.
#ifndef TOLVERA_AUDIO_INPUT_THREADED_INPUT_H
#define TOLVERA_AUDIO_INPUT_THREADED_INPUT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "input/callback_delivery.h"
#include "input/head_arrival.h"
#include "input/input.h"

namespace tolvera::audio {

class ThreadedInput : public Input, public std::enable_shared_from_this<ThreadedInput> {
 public:
  ~ThreadedInput() override;
  ThreadedInput(const ThreadedInput&) = delete;
  ThreadedInput& operator=(const ThreadedInput&) = delete;

  int wait_for_headers(std::chrono::steady_clock::time_point deadline) final {
    return head_arrival_.wait(deadline);
  }
  bool connected() const final { return connected_.load(); }
  void cancel() final;
  void release() final;
  void close_connection() final;
  void join() final;
  bool finished() const final { return finished_.load(); }

 protected:
  // Throws std::bad_alloc.
  ThreadedInput(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer);

  // Opening thread, right after construction: prepare(), then the thread.
  // BASS_OK, prepare()'s error, or BASS_ERROR_MEM when no thread starts.
  int start_thread();

  // Opening thread: sets up what the thread needs, without waiting for the
  // network. BASS_OK or the error the open fails with.
  virtual int prepare() = 0;
  // Input thread: fetches the body until the input ends; returns the error
  // it ends with (BASS_OK: the whole body arrived).
  virtual int fill() = 0;
  // Any thread, never waits: the input's thread is to look at the flags
  // now, wherever it waits.
  virtual void wake() = 0;

  // Input thread: why the input must stop now (BASS_ERROR_ABORTED,
  // BASS_ERROR_MEM, BASS_ERROR_NET when broken), else BASS_OK.
  int stop_reason() const;
  // Input thread: hands a call to the download callback, now or once
  // released; false when the input must stop (refused: broken_ is set,
  // since the response is not the stream; or no memory to hold it).
  bool call_back(const char* data, size_t size, CallbackDelivery::CallKind kind);
  // Input thread: the final response's head has arrived; status_block goes
  // to the callback first when the request asked for it. False when the
  // input must stop.
  bool announce_head(const std::string& status_block);
  // Input thread: body bytes for the stream, to the callback, then the
  // buffer (waiting there for room). False when the input must stop.
  bool hand_on(const unsigned char* data, size_t size);
  // Input thread: delivers the calls released since, if any.
  void deliver_released() { delivery_.deliver_released(); }

  const DownloadRequest request_;
  const std::shared_ptr<DownloadBuffer> buffer_;

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> broken_{false};         // close_connection(), or refused
  std::atomic<bool> out_of_memory_{false};  // a callback ran out of memory
  std::atomic<bool> connected_{true};

 private:
  void run();
  void finish(int error);

  HeadArrival head_arrival_;
  CallbackDelivery delivery_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};  // set by the thread itself
  std::once_flag joined_;
};

}  // namespace tolvera::audio

#endif
