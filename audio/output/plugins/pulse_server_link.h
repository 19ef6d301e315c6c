// SPDX-License-Identifier: GPL-3.0-or-later
// The PulseAudio output's link to its sound server (plugins/pulse.cpp): the
// context, its first connection at open(), noticing that the server went
// away (a restart, a crash), reaching it again, and a play()'s wait for it.
// The output keeps the voices; this keeps the context and the schedule.
//
// When the context fails, every voice loses its server stream but keeps
// its source, which goes on decoding into its bounded ring until that is
// full, so a stream neither ends nor counts as played out. The link
// connects again after 0.5, 1, 2, 4 and 8 s, then every 10 s, each a
// quarter earlier or later at random (server_backoff.h) so that many
// clients of one server do not all come back at once. The waits are timers
// of the main loop, whose thread sleeps in poll meanwhile and which close()
// wakes. Once a context is ready again, every voice gets a new server
// stream at its volume (corked if paused) and goes on from what its ring
// still holds; what the old server held of it is lost. A play() while the
// server is gone makes an attempt at once, starts the schedule again, and
// waits, on the main loop's condition, at most the device wait for its
// voice to have a server stream; close() wakes such a wait and waits for
// it to leave before the main loop goes away.
//
// Threads and locks. The output owns the threaded main loop and this link,
// whose state is guarded, as the voices are, by the main loop's lock and
// then the output's state mutex (the order pulse.cpp describes):
// - open() runs first, on BASS_Init's thread, with neither lock held; it
//   starts the main loop and waits on its condition for the first context.
// - close() is called with both locks held, and let_waiters_go() after it
//   with the main loop's lock alone; it waits on the main loop's condition
//   until every wait_for_server() is over.
// - ready(), context(), closed(), ask_for_server() and add_waiter() are
//   called with both locks held, on any thread; set_device_wait() with none.
// - wait_for_server() is called with neither lock held and takes both; it
//   lets them go while it waits on the main loop's condition.
// - The link's own callbacks (the context's state, the timers of the next
//   attempt, of a wait's end and of open()'s timeout) run on the main
//   loop's thread with its lock held; they take the state mutex and call
//   the output's Voices with both held. That thread never waits for
//   anyone, and every wait here is for it alone.
#ifndef TOLVERA_AUDIO_OUTPUT_PLUGINS_PULSE_SERVER_LINK_H
#define TOLVERA_AUDIO_OUTPUT_PLUGINS_PULSE_SERVER_LINK_H

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "output/mixer.h"

namespace tolvera::audio {

// Where a waiting play()'s voice stands.
enum class VoiceOnServer { Gone, Waiting, Playing };

class PulseServerLink {
 public:
  // What the output does as the server comes and goes; every call is made
  // with both locks held.
  class Voices {
   public:
    // Main loop thread: the server went. Every voice keeps its source and
    // how far it was heard, and lets its server stream go.
    virtual void server_lost() = 0;
    // Main loop thread: the server is back. Every voice without a server
    // stream gets one.
    virtual void server_back() = 0;
    // A waiting play()'s thread: whether source's voice was stopped
    // meanwhile (Gone), still waits, or has a server stream again.
    virtual VoiceOnServer voice_on_server(const MixerInput* source) const = 0;
    // A play() whose wait failed: the voice of source, if any, goes; its
    // source is handed back, to be let go once the state lock is.
    virtual std::shared_ptr<MixerInput> drop_voice(const MixerInput* source) = 0;

   protected:
    ~Voices() = default;
  };

  PulseServerLink(std::recursive_mutex& state_mutex, Voices& voices)
      : state_mutex_(state_mutex), voices_(voices) {}

  // Connects a first context on loop, starts loop and waits until the
  // context is ready, fails, or a server that accepts does not answer in
  // time. False unless it is ready; the owner then calls close().
  bool open(pa_threaded_mainloop* loop);
  // The context ends and no attempt follows; see let_waiters_go().
  void close();
  // Wakes every wait_for_server() and waits until each has returned.
  void let_waiters_go();

  bool ready() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  // The context that voices make their server streams in; null while no
  // attempt is under way.
  pa_context* context() const { return context_; }
  bool closed() const { return closed_; }

  // A play() wants the server: the schedule starts again from its shortest
  // wait, so that a request sees a few attempts within its device wait,
  // and an attempt is made now unless one is under way.
  void ask_for_server();
  // A start() said that a wait is needed: it counts from now on, so that
  // close() keeps the main loop until that wait_for_server() is over.
  void add_waiter() { ++device_waiters_; }
  // Waits until the voice of source has a server stream again (BASS_OK),
  // close() is called (BASS_ERROR_INIT), it is stopped (BASS_ERROR_DEVICE)
  // or the device wait is over (BASS_ERROR_DEVICE, and the voice is
  // dropped). Only after add_waiter(), which it takes back.
  int wait_for_server(const MixerInput* source);
  // The longest wait_for_server() waits: the network timeout.
  void set_device_wait(std::chrono::milliseconds wait) {
    device_wait_ms_.store(wait.count());
  }

 private:
  // One wait_for_server(), under the state lock.
  struct ServerWait {
    pa_time_event* deadline = nullptr;
    bool timed_out = false;
  };

  pa_context* new_context() const;
  void connect_now();
  void drop_context();
  void schedule_reconnect();
  void free_reconnect_timer();

  static void on_context_state(pa_context* context, void* self);
  static void on_connect_timeout(pa_mainloop_api*, pa_time_event*,
                                 const struct timeval*, void* self);
  static void on_reconnect_timer(pa_mainloop_api*, pa_time_event*,
                                 const struct timeval*, void* self);
  static void on_device_wait_over(pa_mainloop_api*, pa_time_event* event,
                                  const struct timeval*, void* self);

  std::recursive_mutex& state_mutex_;
  Voices& voices_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> timed_out_{false};  // open()'s wait is over
  bool opened_ = false;
  bool closed_ = false;
  // Reaching the server again: the timer of the next attempt, or of the
  // one under way; how many failed in a row; play() calls waiting.
  pa_time_event* reconnect_timer_ = nullptr;
  int failed_attempts_ = 0;
  std::minstd_rand random_{std::random_device{}()};
  // Changed under the main loop's lock, which ThreadSanitizer cannot see.
  std::atomic<int> device_waiters_{0};
  std::vector<ServerWait*> device_waits_;
  // The network timeout, which the entry points keep here: 5 s at first.
  std::atomic<int64_t> device_wait_ms_{5000};
};

}  // namespace tolvera::audio

#endif
