// SPDX-License-Identifier: GPL-3.0-or-later
// The housekeeper: a thread that ends what no caller may end itself.
//
// Stopping a stream: cancel() first, which never waits. Then, on a thread
// outside every download callback, the stream's threads are joined at once
// (finish_off()), so that no callback of it runs once BASS_StreamFree or
// BASS_Free has returned. Inside a download callback nothing is ever joined
// (the thread joined might be waiting for this one): the stream is retired
// to the registry, and the housekeeper joins it once its threads have
// ended. The housekeeper also frees auto-free streams that have played out,
// as the output reports them (the audio thread itself may not free
// anything).
//
// The thread starts with the first BASS_Init and lives as long as the
// process. It sleeps until wake(), which takes no lock and never blocks, so
// the audio thread and a stream's threads may call it. It holds no lock
// while it joins.
#ifndef TOLVERA_AUDIO_API_HOUSEKEEPER_H
#define TOLVERA_AUDIO_API_HOUSEKEEPER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "api/registry.h"

namespace tolvera::audio {

class Housekeeper {
 public:
  explicit Housekeeper(Registry& registry) : registry_(registry) {}

  // Starts the thread once; may throw std::system_error.
  void start();
  // Any thread, never blocks.
  void wake();
  // For cancelled streams: joins their threads now, or, inside a download
  // callback, retires them for the thread to join.
  void finish_off(const Streams& streams);
  // Joins every retired stream; outside download callbacks only.
  void join_retired();

 private:
  void run();

  Registry& registry_;
  std::once_flag started_;
  std::thread thread_;
  std::atomic<uint32_t> signal_{0};
};

// The process's housekeeper, on registry(); never destroyed.
Housekeeper& housekeeper();

}  // namespace tolvera::audio

#endif
