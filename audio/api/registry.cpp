// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/registry.h"

#include <algorithm>
#include <new>

namespace tolvera::audio {

// Keeps the session state and stream tables behind one mutex, and moves them through Closed,
// Opening, Open and Closing. A session starts with begin_opening(), which claims the state, and
// finish_opening(), which stores the output; begin_closing() empties the live table into the
// caller's hands and finish_closing() lets the next opening in. A stream goes from begin_stream()
// through publish() to end_opening(), and leaves the live table by take(), take_played_out() or
// begin_closing(). Streams handed to retire() wait in a separate list until take_retired().
int Registry::begin_opening() {
  std::unique_lock lock(mutex_);
  // The lock is held again when the wait ends, so of several callers woken together one claims
  // Opening and the others go back to waiting.
  settled_.wait(lock, [this] { return state_ == State::Closed || state_ == State::Open; });
  if (state_ == State::Open) return BASS_ERROR_ALREADY;
  state_ = State::Opening;
  return BASS_OK;
}

void Registry::finish_opening(std::shared_ptr<Output> output, PcmFormat format) {
  {
    // All four fields change under one lock, so whoever sees Open also sees this session's output,
    // format and settings.
    std::lock_guard lock(mutex_);
    format_ = format;
    settings_ = NetSettings{};
    output_ = std::move(output);
    state_ = State::Open;
  }
  settled_.notify_all();
}

void Registry::abandon_opening() { settle(State::Closed); }

Registry::Closing Registry::begin_closing() {
  Closing closing;
  std::lock_guard lock(mutex_);
  // The state is left alone here: a caller that gets was_open false must not call
  // finish_closing(), which would mark another thread's opening as Closed.
  if (state_ != State::Open) return closing;
  state_ = State::Closing;
  closing.was_open = true;
  // A stream that is published but has not reached end_opening() is in both tables, so it is
  // handed over twice.
  for (auto& [handle, stream] : streams_) closing.streams.push_back(stream);
  streams_.clear();
  // A stream still being opened is stopped too, so that its callback has
  // ended when BASS_Free returns; its BASS_StreamCreateURL then returns 0
  // with BASS_ERROR_ABORTED.
  closing.streams.insert(closing.streams.end(), opening_.begin(), opening_.end());
  // The move leaves output_ null until the next finish_opening().
  closing.output = std::move(output_);
  return closing;
}

void Registry::finish_closing() { settle(State::Closed); }

// Does not check the current state, so only the caller that set Opening or Closing may end it this
// way.
void Registry::settle(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  settled_.notify_all();
}

bool Registry::is_open() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Open;
}

int Registry::change_settings(const std::function<int(NetSettings&)>& change) {
  std::lock_guard lock(mutex_);
  if (state_ != State::Open) return BASS_ERROR_INIT;
  // Runs under the mutex, which is not recursive: change must not call back into the registry.
  return change(settings_);
}

std::shared_ptr<Stream> Registry::begin_stream(AutoFree auto_free,
                                               std::function<void()> on_finished,
                                               NetSettings* settings, int* error) {
  std::lock_guard lock(mutex_);
  *error = BASS_OK;
  if (state_ != State::Open) {
    *error = BASS_ERROR_INIT;
    return nullptr;
  }
  // Handles are not reused, so after the last one no stream can be made.
  if (last_handle_ == UINT32_MAX) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
  try {
    *settings = settings_;
    auto stream = std::make_shared<Stream>(last_handle_ + 1, auto_free, format_,
                                           std::move(on_finished));
    opening_.insert(stream);
    // Counted only once the stream is in opening_. If last_handle_ is 4 and the insert throws, it
    // stays 4 and the next attempt gets 5 again.
    ++last_handle_;
    return stream;
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
}

bool Registry::publish(const std::shared_ptr<Stream>& stream, int* error) {
  std::lock_guard lock(mutex_);
  if (state_ != State::Open) {
    *error = BASS_ERROR_ABORTED;
    return false;
  }
  try {
    // The stream stays in opening_ as well, so the opener still has to call end_opening() whether
    // this succeeds or not.
    streams_.emplace(stream->handle(), stream);
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return false;
  }
  return true;
}

void Registry::end_opening(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  opening_.erase(stream);
}

std::shared_ptr<Stream> Registry::find(HSTREAM handle, int* error,
                                       std::shared_ptr<Output>* output) const {
  std::lock_guard lock(mutex_);
  // Set before the checks, so the caller gets the output even when the handle is unknown; it may
  // be null.
  if (output != nullptr) *output = output_;
  if (state_ != State::Open) {
    *error = BASS_ERROR_INIT;
    return nullptr;
  }
  auto found = streams_.find(handle);
  if (found == streams_.end()) {
    *error = BASS_ERROR_HANDLE;
    return nullptr;
  }
  *error = BASS_OK;
  // The returned copy keeps the stream alive after the lock is released, even if another thread
  // takes it out of the table.
  return found->second;
}

std::shared_ptr<Stream> Registry::take(HSTREAM handle, int* error,
                                       std::shared_ptr<Output>* output) {
  std::lock_guard lock(mutex_);
  *output = output_;
  if (state_ != State::Open) {
    *error = BASS_ERROR_INIT;
    return nullptr;
  }
  auto found = streams_.find(handle);
  if (found == streams_.end()) {
    *error = BASS_ERROR_HANDLE;
    return nullptr;
  }
  *error = BASS_OK;
  std::shared_ptr<Stream> stream = std::move(found->second);
  // Lookup and removal share one lock, so of two threads taking the same handle one gets the
  // stream and the other BASS_ERROR_HANDLE.
  streams_.erase(found);
  return stream;
}

std::shared_ptr<Output> Registry::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

Streams Registry::take_played_out(const std::vector<std::shared_ptr<MixerInput>>& ended) {
  Streams played_out;
  std::lock_guard lock(mutex_);
  for (const auto& source : ended) {
    // The output knows its sources only as MixerInputs: the stream that is
    // this source, if it is still live.
    auto found = std::find_if(streams_.begin(), streams_.end(), [&](const auto& entry) {
      // Both sides are compared as MixerInput pointers, since a base part need not have the same
      // address as the whole stream.
      return static_cast<const MixerInput*>(entry.second.get()) == source.get();
    });
    if (found == streams_.end() || !found->second->auto_free()) continue;
    played_out.push_back(std::move(found->second));
    streams_.erase(found);
  }
  return played_out;
}

// A snapshot: a stream in it may be taken out of the table as soon as the lock is released.
Streams Registry::live_streams() const {
  std::lock_guard lock(mutex_);
  Streams live;
  for (const auto& [handle, stream] : streams_) live.push_back(stream);
  return live;
}

void Registry::retire(const Streams& streams) {
  std::lock_guard lock(mutex_);
  retired_.insert(retired_.end(), streams.begin(), streams.end());
}

Streams Registry::take_retired(Which which) {
  Streams taken;
  std::lock_guard lock(mutex_);
  if (which == Which::All) {
    taken.swap(retired_);
    return taken;
  }
  // Running streams go to the front, each group keeping its order: A running, B finished, C
  // running, D finished becomes A, C, B, D; B and D are taken.
  auto still_running = std::stable_partition(
      retired_.begin(), retired_.end(),
      [](const auto& stream) { return !stream->finished(); });
  std::move(still_running, retired_.end(), std::back_inserter(taken));
  // Removes the emptied pointers that the move left behind.
  retired_.erase(still_running, retired_.end());
  return taken;
}

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace tolvera::audio
