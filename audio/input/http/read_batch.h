// SPDX-License-Identifier: GPL-3.0-or-later
// Read batching on a transfer's socket: the kernel wakes the input's
// thread only once this many bytes are waiting (SO_RCVLOWAT), so that a
// live stream is read a few times a second rather than packet by packet.
// The end of the connection still wakes the thread, and the stall timer
// still bounds its sleep; when the timer runs out with bytes waiting, the
// data is only slower than the batch, and reading goes back to every
// packet.
//
// request() may come from any thread; apply_if_changed(), reset() and
// unread_bytes() on the input's thread, which owns the easy handle.
#ifndef TOLVERA_AUDIO_INPUT_HTTP_READ_BATCH_H
#define TOLVERA_AUDIO_INPUT_HTTP_READ_BATCH_H

#include <atomic>
#include <cstddef>

#include "input/http/curl_handles.h"

namespace tolvera::audio {

class ReadBatch {
 public:
  // Any thread: the batch wanted from now on (at least one byte).
  void request(size_t bytes);
  // Input thread: sets the wanted batch on the transfer's socket when it
  // is not the one set there.
  void apply_if_changed(const CurlEasy& easy);
  // Input thread: reads every packet again, from now on.
  void read_every_packet(const CurlEasy& easy);
  // Input thread: the transfer has a new socket, which has no batch yet.
  void reset() { applied_ = 1; }
  // Input thread: bytes waiting on the transfer's socket, unread.
  static size_t unread_bytes(const CurlEasy& easy);

 private:
  void apply(const CurlEasy& easy, size_t bytes);

  std::atomic<size_t> wanted_{1};
  size_t applied_ = 1;  // input thread
};

}  // namespace tolvera::audio

#endif
