// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/text_notifier.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "api/heard.h"
#include "support/thread_name.h"

namespace tolvera::audio {
namespace {

// A title further off than this is looked at again this much before it is
// due, so that the output's heard position, which comes from the sound
// server's clock, corrects the wait: one wake-up more a song.
constexpr auto kRefineBefore = std::chrono::milliseconds(200);
constexpr auto kFarOff = std::chrono::milliseconds(500);
// A wait is never shorter: a title due now is due once the output says so,
// and asking it again at once would spin.
constexpr auto kShortestWait = std::chrono::milliseconds(1);
// A stream whose heard position has not moved since the last look (its
// output ran dry, or a sound server is gone) is looked at no more often
// than this until it moves again.
constexpr auto kStandingWait = std::chrono::milliseconds(100);

}  // namespace

void TextNotifier::start() {
  std::call_once(started_, [this] { thread_ = std::thread([this] { run(); }); });
}

int TextNotifier::set(const std::shared_ptr<Stream>& stream, Kind kind,
                      TOLVERA_TEXTPROC* proc, void* user) {
  const HSTREAM handle = stream->handle();
  if (proc != nullptr) {
    try {
      start();
    } catch (const std::system_error&) {
      return BASS_ERROR_MEM;
    }
  }
  // The callback is told of changes from now on, not of those before.
  const uint64_t changes = kind == Kind::Text
                               ? bring_up_to_date(*stream, registry_.output().get()).changes
                               : stream->wait_changes();
  {
    std::unique_lock lock(mutex_);
    auto found = entries_.find(handle);
    if (proc == nullptr) {
      if (found != entries_.end()) {
        (kind == Kind::Text ? found->second.text : found->second.wait) = Callback{};
        if (found->second.text.proc == nullptr && found->second.wait.proc == nullptr)
          entries_.erase(found);
      }
    } else {
      try {
        Entry& entry = entries_[handle];
        entry.stream = stream;
        (kind == Kind::Text ? entry.text : entry.wait) = Callback{proc, user, changes};
      } catch (const std::bad_alloc&) {
        return BASS_ERROR_MEM;
      }
    }
    wait_for_call(lock, handle);
  }
  // A free of the stream (or BASS_Free) that took it out of the registry
  // before the entry went in has already forgotten it: forget it again,
  // so that no call comes after that free.
  int error = BASS_OK;
  if (!registry_.find(handle, &error)) {
    forget(handle);
    return error;
  }
  wake();
  return BASS_OK;
}

void TextNotifier::forget(HSTREAM handle) {
  std::unique_lock lock(mutex_);
  entries_.erase(handle);
  wait_for_call(lock, handle);
}

void TextNotifier::wait_for_call(std::unique_lock<std::mutex>& lock, HSTREAM handle) {
  if (on_this_thread() || inside_download_callback()) return;
  call_ended_.wait(lock, [&] { return calling_ != handle; });
}

void TextNotifier::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  woken_.notify_one();
}

bool TextNotifier::on_this_thread() const {
  return thread_id_.load() == std::this_thread::get_id();
}

void TextNotifier::run() {
  name_this_thread("tolvera-text");
  thread_id_.store(std::this_thread::get_id());
  std::unique_lock lock(mutex_);
  for (;;) {
    // Taken before the look: a wake during it makes the wait below return
    // at once.
    const uint64_t seen = wakes_;
    lock.unlock();
    const Clock::time_point next = look();
    lock.lock();
    auto woken = [&] { return wakes_ != seen; };
    if (next == Clock::time_point::max()) {
      woken_.wait(lock, woken);
    } else {
      woken_.wait_until(lock, next, woken);
    }
  }
}

TextNotifier::Clock::time_point TextNotifier::look() {
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      std::shared_ptr<Stream> stream = entry->second.stream.lock();
      if (!stream) {
        entry = entries_.erase(entry);
        continue;
      }
      try {
        streams.push_back(std::move(stream));
      } catch (const std::bad_alloc&) {
        break;  // the rest at the next look
      }
      ++entry;
    }
  }
  std::shared_ptr<Output> output = registry_.output();
  Clock::time_point next = Clock::time_point::max();
  for (const std::shared_ptr<Stream>& stream : streams) {
    std::optional<uint64_t> heard;
    if (output) heard = output->heard_frame(stream.get());
    const NowPlaying::Progress progress = stream->advance_heard(heard);
    // The next title is heard once the output has played up to and
    // including its first frame. A paused stream's position stands still:
    // it is looked at again when it plays.
    if (heard && progress.next_title_frame && stream->transport() == Transport::Playing) {
      const uint64_t frames_left = *progress.next_title_frame + 1 - std::min(*heard, *progress.next_title_frame);
      const auto now = Clock::now();
      auto shortest = kShortestWait;
      try {
        uint64_t& last = last_heard_[stream->handle()];
        if (last == *heard) shortest = kStandingWait;
        last = *heard;
      } catch (const std::bad_alloc&) {
        shortest = kStandingWait;  // not knowing, as if it stood still
      }
      auto due = now + std::chrono::microseconds(frames_left * 1'000'000 /
                                                 static_cast<uint64_t>(stream->output_rate()));
      if (due - now > kFarOff) due -= kRefineBefore;
      next = std::min(next, std::max(due, now + shortest));
    }
    call_if_changed(stream->handle(), Kind::Text, progress.changes);
    call_if_changed(stream->handle(), Kind::Wait, stream->wait_changes());
  }
  std::erase_if(last_heard_, [&](const auto& entry) {
    return std::none_of(streams.begin(), streams.end(),
                        [&](const auto& stream) { return stream->handle() == entry.first; });
  });
  // Dropped here, outside every lock: a stream freed meanwhile may end
  // with the last of them, on this thread, and its threads have ended.
  streams.clear();
  return next;
}

void TextNotifier::call_if_changed(HSTREAM handle, Kind kind, uint64_t changes) {
  std::unique_lock lock(mutex_);
  auto found = entries_.find(handle);
  if (found == entries_.end()) return;
  Callback& callback = kind == Kind::Text ? found->second.text : found->second.wait;
  if (callback.proc == nullptr || callback.notified == changes) return;
  callback.notified = changes;
  TOLVERA_TEXTPROC* proc = callback.proc;
  void* user = callback.user;
  calling_ = handle;
  lock.unlock();
  proc(handle, user);
  lock.lock();
  calling_ = 0;
  call_ended_.notify_all();
}

TextNotifier& text_notifier() {
  static TextNotifier* instance = new TextNotifier(registry());
  return *instance;
}

}  // namespace tolvera::audio
