// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/plugins/pulse_server_link.h"

#include <algorithm>
#include <new>

#include "bass.h"
#include "output/plugins/server_backoff.h"

namespace tolvera::audio {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// How long BASS_Init, or an attempt to reach the server again, waits for a
// server that accepts but does not answer.
constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;

// How long the link waits before its next attempt to reach a server that
// went away (output/plugins/server_backoff.h).
pa_usec_t reconnect_delay(int failed_attempts, std::minstd_rand& random) {
  std::uniform_real_distribution<double> spread(0.0, 1.0);
  return static_cast<pa_usec_t>(server_backoff(failed_attempts, spread(random)).count());
}

// A timer of the main loop that belongs to no context, so that it outlives
// the context that failed. libpulse's public interface takes the monotonic
// clock only through a context, so this one is set in wall-clock time: a
// clock step moves one wait, which the next attempt's wait then corrects.
pa_time_event* new_timer(pa_mainloop_api* api, pa_usec_t delay,
                         pa_time_event_cb_t callback, void* data) {
  struct timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, delay);
  return api->time_new(api, &when, callback, data);
}

}  // namespace

bool PulseServerLink::open(pa_threaded_mainloop* loop) {
  loop_ = loop;
  context_ = new_context();
  if (context_ == nullptr) return false;
  pa_context_set_state_callback(context_, &PulseServerLink::on_context_state, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0) {
    return false;
  }
  pa_threaded_mainloop_lock(loop_);
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + kConnectTimeout,
      &PulseServerLink::on_connect_timeout, this);
  pa_context_state_t state = pa_context_get_state(context_);
  while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !timed_out_) {
    pa_threaded_mainloop_wait(loop_);
    state = pa_context_get_state(context_);
  }
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  pa_threaded_mainloop_unlock(loop_);
  if (state != PA_CONTEXT_READY) return false;
  pa_threaded_mainloop_lock(loop_);
  {
    Guard guard(state_mutex_);
    opened_ = true;
  }
  pa_threaded_mainloop_unlock(loop_);
  return true;
}

void PulseServerLink::close() {
  closed_ = true;
  drop_context();
  free_reconnect_timer();
}

void PulseServerLink::let_waiters_go() {
  pa_threaded_mainloop_signal(loop_, 0);
  while (device_waiters_ > 0) pa_threaded_mainloop_wait(loop_);
}

void PulseServerLink::ask_for_server() {
  failed_attempts_ = 0;
  connect_now();
}

int PulseServerLink::wait_for_server(const MixerInput* source) {
  pa_threaded_mainloop* loop = loop_;
  pa_threaded_mainloop_lock(loop);
  ServerWait waiting;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  int result = BASS_ERROR_DEVICE;
  {
    Guard guard(state_mutex_);
    try {
      device_waits_.push_back(&waiting);
      waiting.deadline = new_timer(
          api, static_cast<pa_usec_t>(device_wait_ms_.load()) * PA_USEC_PER_MSEC,
          &PulseServerLink::on_device_wait_over, this);
    } catch (const std::bad_alloc&) {
      result = BASS_ERROR_MEM;  // no deadline: the loop below ends at once
    }
  }
  for (;;) {
    {
      Guard guard(state_mutex_);
      if (closed_) {
        result = BASS_ERROR_INIT;
        break;
      }
      VoiceOnServer voice = voices_.voice_on_server(source);
      if (voice == VoiceOnServer::Gone) break;  // stopped meanwhile
      if (voice == VoiceOnServer::Playing) {
        result = BASS_OK;
        break;
      }
      if (waiting.timed_out || waiting.deadline == nullptr) break;
    }
    pa_threaded_mainloop_wait(loop);
  }
  std::shared_ptr<MixerInput> dropped;
  {
    Guard guard(state_mutex_);
    if (waiting.deadline != nullptr) api->time_free(waiting.deadline);
    std::erase(device_waits_, &waiting);
    if (result != BASS_OK) dropped = voices_.drop_voice(source);
  }
  --device_waiters_;
  pa_threaded_mainloop_signal(loop, 0);
  dropped.reset();
  pa_threaded_mainloop_unlock(loop);
  return result;
}

// A context named as the desktop shows the player: its name, id and icon.
// Null when libpulse has no memory for it.
pa_context* PulseServerLink::new_context() const {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tolvera");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "tolvera");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tolvera");
  pa_context* context = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(loop_), "Tolvera", properties);
  pa_proplist_free(properties);
  return context;
}

// With both locks held: an attempt to reach the server, unless one is under
// way. Its timer is the attempt's deadline meanwhile.
void PulseServerLink::connect_now() {
  if (closed_ || context_ != nullptr) return;
  free_reconnect_timer();
  context_ = new_context();
  if (context_ == nullptr) {
    schedule_reconnect();
    return;
  }
  pa_context_set_state_callback(context_, &PulseServerLink::on_context_state, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    drop_context();
    schedule_reconnect();
    return;
  }
  reconnect_timer_ = new_timer(pa_threaded_mainloop_get_api(loop_), kConnectTimeout,
                               &PulseServerLink::on_reconnect_timer, this);
}

// With both locks held: the context goes, with no callback of it left.
void PulseServerLink::drop_context() {
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseServerLink::schedule_reconnect() {
  free_reconnect_timer();
  if (closed_) return;
  pa_usec_t delay = reconnect_delay(failed_attempts_, random_);
  failed_attempts_ = std::min(failed_attempts_ + 1, 5);
  reconnect_timer_ = new_timer(pa_threaded_mainloop_get_api(loop_), delay,
                               &PulseServerLink::on_reconnect_timer, this);
}

void PulseServerLink::free_reconnect_timer() {
  if (reconnect_timer_ == nullptr) return;
  pa_threaded_mainloop_get_api(loop_)->time_free(reconnect_timer_);
  reconnect_timer_ = nullptr;
}

void PulseServerLink::on_context_state(pa_context* context, void* self) {
  auto* link = static_cast<PulseServerLink*>(self);
  {
    Guard guard(link->state_mutex_);
    // Until open() is done, it watches the first context itself.
    if (link->opened_ && !link->closed_ && context == link->context_) {
      pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        link->free_reconnect_timer();
        link->failed_attempts_ = 0;
        link->voices_.server_back();
      } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // Before libpulse fails the voices' streams: they are let go here,
        // so that none of them counts as ended.
        link->voices_.server_lost();
        link->drop_context();
        link->schedule_reconnect();
      }
    }
  }
  pa_threaded_mainloop_signal(link->loop_, 0);
}

void PulseServerLink::on_connect_timeout(pa_mainloop_api*, pa_time_event*,
                                         const struct timeval*, void* self) {
  auto* link = static_cast<PulseServerLink*>(self);
  link->timed_out_ = true;
  pa_threaded_mainloop_signal(link->loop_, 0);
}

void PulseServerLink::on_reconnect_timer(pa_mainloop_api*, pa_time_event*,
                                         const struct timeval*, void* self) {
  auto* link = static_cast<PulseServerLink*>(self);
  Guard guard(link->state_mutex_);
  link->free_reconnect_timer();
  if (link->context_ != nullptr) {
    // The attempt under way took too long: a server that accepts and does
    // not answer.
    link->drop_context();
    link->schedule_reconnect();
  } else {
    link->connect_now();
  }
}

void PulseServerLink::on_device_wait_over(pa_mainloop_api*, pa_time_event* event,
                                          const struct timeval*, void* self) {
  // The waiter owns the timer and frees it; this only marks and wakes.
  auto* link = static_cast<PulseServerLink*>(self);
  {
    Guard guard(link->state_mutex_);
    for (ServerWait* waiting : link->device_waits_) {
      if (waiting->deadline == event) waiting->timed_out = true;
    }
  }
  pa_threaded_mainloop_signal(link->loop_, 0);
}

}  // namespace tolvera::audio
