// SPDX-License-Identifier: GPL-3.0-or-later
// The text notifier: the thread that calls the streams' text callbacks
// (TOLVERA_ChannelSetTextProc) when what the listener hears changes, and
// their wait callbacks (TOLVERA_ChannelSetWaitProc) when what they wait
// for does (Stream::wait_changes()). Both kinds keep the same rules.
//
// A song's title changes when its first sample is heard, seconds after it
// was decoded. The notifier does not poll for that moment: each time it
// wakes it asks the output how far each stream with a callback has been
// heard, brings the stream's texts up to date (stream/now_playing.h), and
// from the next title's frame, the heard position and the output's rate
// works out when that title will be heard, and sleeps until then (a title
// far off is looked at once more shortly before, as the sound server's
// clock corrects the guess). It is woken early when a stream decodes an
// event (a new title may be nearer than the one it waits for) or its
// wait changes, when a
// stream's guess of its station's encoding changes (the texts heard now
// read differently at once, not when the next title is decoded), when a
// stream starts or goes on playing, when a callback is set, and when a
// reader of the texts (TOLVERA_ChannelGetText) found a change first. A
// stream with no callback, or that is paused or not playing, costs it no
// wake-ups; one whose heard position stands still (its output ran dry) is
// looked at no more than ten times a second.
//
// The callback's rules, kept as the download callback's are: every call
// runs on this one thread ("tolvera-text"), one call at a time, with no
// lock of the library's held. set() and forget() change a stream's
// callback under the notifier's lock and then, outside every callback
// (neither on this thread nor inside a download callback), wait while a
// call of the stream's old callback is running: so once they return, it
// runs no more. Inside a callback they never wait (the running call may
// be the caller's own, or may be waiting for the caller's thread).
//
// The thread starts with the first callback set and lives as long as the
// process, sleeping while there is nothing to wait for.
#ifndef TOLVERA_AUDIO_API_TEXT_NOTIFIER_H
#define TOLVERA_AUDIO_API_TEXT_NOTIFIER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "api/registry.h"
#include "api/tolvera.h"

namespace tolvera::audio {

class TextNotifier {
 public:
  explicit TextNotifier(Registry& registry) : registry_(registry) {}

  enum class Kind { Text, Wait };

  // Sets the stream's callback of that kind (null removes it); BASS_OK, or
  // BASS_ERROR_HANDLE when the stream is no longer live, BASS_ERROR_MEM.
  int set(const std::shared_ptr<Stream>& stream, Kind kind, TOLVERA_TEXTPROC* proc, void* user);
  // The stream is being freed: its callback is removed.
  void forget(HSTREAM handle);
  // Any thread; takes the notifier's lock only for a moment.
  void wake();
  // True on the notifier's thread, inside a text callback.
  bool on_this_thread() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Callback {
    TOLVERA_TEXTPROC* proc = nullptr;
    void* user = nullptr;
    uint64_t notified = 0;  // the stream's count of changes when last called
  };
  struct Entry {
    std::weak_ptr<Stream> stream;
    Callback text;  // counts NowPlaying's changes
    Callback wait;  // counts Stream::wait_changes()
  };

  void start();
  void run();
  // One look at every stream with a callback: calls those whose texts
  // changed, and gives the time to look again (Clock::time_point::max()
  // for none).
  Clock::time_point look();
  void call_if_changed(HSTREAM handle, Kind kind, uint64_t changes);
  // With lock held: waits while handle's callback runs, unless that must
  // not be waited for here.
  void wait_for_call(std::unique_lock<std::mutex>& lock, HSTREAM handle);

  Registry& registry_;
  std::once_flag started_;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::condition_variable call_ended_;
  std::map<HSTREAM, Entry> entries_;
  HSTREAM calling_ = 0;  // the stream whose callback runs now
  uint64_t wakes_ = 0;
  // The notifier thread's own: each stream's heard position at its last
  // look.
  std::map<HSTREAM, uint64_t> last_heard_;
};

// The process's notifier, on registry(); never destroyed.
TextNotifier& text_notifier();

}  // namespace tolvera::audio

#endif
