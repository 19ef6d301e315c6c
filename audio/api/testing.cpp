// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/testing.h"

#include <mutex>
#include <thread>

#include "api/registry.h"

namespace tolvera::audio::testing {
namespace {

// Holds the values that tests set, in one process-wide structure under its own mutex, and gives
// them to the library on request. Setters replace a value and getters return a copy, so a change
// reaches only code that asks afterwards. Two further helpers bypass these values and look at the
// registry's streams directly.
struct Hooks {
  std::mutex mutex;
  std::string ca_file;
  ReconnectTiming reconnect_timing;
  ReconnectWatcher reconnect_watcher;
  OutputFactory factory;
  // 0 means unset; time_shift_bytes() turns it into kTimeShiftBytes.
  size_t time_shift_bytes = 0;
};

// Never destroyed, like the registry that reads it.
Hooks& hooks() {
  static Hooks* instance = new Hooks;
  return *instance;
}

}  // namespace

void set_ca_file(std::string path) {
  std::lock_guard lock(hooks().mutex);
  hooks().ca_file = std::move(path);
}

void set_reconnect_timing(ReconnectTiming timing) {
  std::lock_guard lock(hooks().mutex);
  hooks().reconnect_timing = timing;
}

void set_reconnect_watcher(ReconnectWatcher watcher) {
  std::lock_guard lock(hooks().mutex);
  hooks().reconnect_watcher = std::move(watcher);
}

ReconnectWatcher reconnect_watcher() {
  std::lock_guard lock(hooks().mutex);
  // Returned as a copy, so the caller runs it with the mutex released and the watcher may itself
  // use these hooks.
  return hooks().reconnect_watcher;
}

void set_output_factory(OutputFactory factory) {
  std::lock_guard lock(hooks().mutex);
  hooks().factory = std::move(factory);
}

std::string ca_file() {
  std::lock_guard lock(hooks().mutex);
  return hooks().ca_file;
}

ReconnectTiming reconnect_timing() {
  std::lock_guard lock(hooks().mutex);
  return hooks().reconnect_timing;
}

OutputFactory output_factory() {
  std::lock_guard lock(hooks().mutex);
  return hooks().factory;
}

void set_time_shift_bytes(size_t bytes) {
  std::lock_guard lock(hooks().mutex);
  hooks().time_shift_bytes = bytes;
}

size_t time_shift_bytes() {
  std::lock_guard lock(hooks().mutex);
  return hooks().time_shift_bytes != 0 ? hooks().time_shift_bytes : kTimeShiftBytes;
}

size_t download_buffer_fill(HSTREAM handle) {
  int error = BASS_OK;
  std::shared_ptr<Stream> stream = registry().find(handle, &error);
  return stream ? stream->download_fill() : 0;
}

bool wait_until_decoded(size_t frames, std::chrono::milliseconds timeout) {
  std::shared_ptr<Output> output = registry().output();
  // With no output nothing can be playing, so there is nothing to wait for.
  if (!output) return true;
  Streams playing;
  for (auto& stream : registry().live_streams()) {
    // The set is fixed here: a stream that starts playing later is not waited for.
    if (output->playing(stream.get())) playing.push_back(std::move(stream));
  }
  // One deadline covers all the streams: with a timeout of 100 ms, if the first takes 70 ms, the
  // rest share the remaining 30.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& stream : playing) {
    while (!stream->ready(frames)) {
      // Checked only after ready() says no, so streams that are already ready give true even with
      // a timeout of 0.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace tolvera::audio::testing
