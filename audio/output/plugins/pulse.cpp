// SPDX-License-Identifier: GPL-3.0-or-later
// The PulseAudio output (also PipeWire's PulseAudio server), on libpulse's
// threaded main loop and asynchronous API.
//
// Every playing stream gets a stream of its own in the sound server (a
// "voice" here), so that the server does the mixing and applies each one's
// volume. The server holds about two seconds of each voice and asks for
// a second at a time, so that the main loop's thread wakes about once a
// second per voice; yet a voice starts at once (what is decoded is
// written as soon as the server's stream is ready, and a tenth of a second
// starts it), is
// silent as soon as it is stopped (its server stream is removed), and a
// volume change is applied by the server, which rewinds what it has
// already mixed. A voice that has played out is drained, so that its last
// two seconds are heard, before it counts as ended.
//
// Pausing corks the voice's server stream: the server stops playing it at
// once (it rewinds what it had already mixed of it) and keeps its buffer,
// so uncorking goes on from the next sample; nothing more is written while
// it is paused. How much of a voice has been heard comes from the stream's
// timing (pa_stream_get_time, interpolated between the server's timing
// updates, which each question asks for anew without waiting for the
// answer), so asking never waits for the server, and a stream whose heard
// position nobody asks for costs no timing updates. A stream the server
// has run dry on is the exception: the interpolation stops where it last
// stood, which may be short of the last frame by about the sink's latency,
// so once the timing says the server has read everything written, every
// frame written counts as heard as soon as the sink's latency has passed.
//
// All of a voice's state is guarded by the main loop's lock; the main loop
// thread runs every callback with it held. Calls into this output take the
// lock only for what they change: they never wait for anything but that
// thread, and the thread never calls into the library. Inside it, every
// section that touches our state also takes state_mutex_, always after the
// main loop's lock: libpulse is not built for ThreadSanitizer, so its lock
// is invisible to it, and this one shows it the same order. It is recursive
// because libpulse may call a callback from within a call made under it.
//
// The server may go away (a restart, a crash) and come back: the link to
// it (plugins/pulse_server_link.h) keeps the context and the schedule of
// attempts, and tells the voices here when to let their server streams go
// and when to make new ones.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "bass.h"
#include "output/output.h"
#include "output/plugins/pulse_server_link.h"

namespace tolvera::audio {
namespace {

constexpr double kServerSeconds = 3.0;   // what the server holds
constexpr double kRequestSeconds = 1.0;  // what it asks for at a time
// Playback starts, and resumes after running dry, once this much is
// queued: with no pre-buffering the server would go on playing silence
// through an underrun, and the audio written afterwards would land in the
// past and be skipped.
constexpr double kStartSeconds = 0.1;
// When the server holds less than this and nothing is decoded yet (a
// stream that ran dry), the voice looks again after kRetry, and after
// twice as long each time it still finds nothing, up to kLongestRetry: a
// stream starved for long (its station gone, reconnecting) then wakes the
// main loop twice a second, less than a playing one, and plays again at
// most that long after its audio is back.
constexpr double kLowSeconds = 0.25;
constexpr pa_usec_t kRetry = 50 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestRetry = 500 * PA_USEC_PER_MSEC;

// dry_looks: looks in a row, this one included, that found nothing.
pa_usec_t retry_delay(int dry_looks) {
  if (dry_looks <= 1) return kRetry;
  return std::min(kRetry << std::min(dry_looks - 1, 4), kLongestRetry);
}

struct Voice {
  std::shared_ptr<MixerInput> source;
  pa_stream* stream = nullptr;
  // The timer of the next look at a source that ran dry: made at the
  // first such look and restarted for each one after it, so that a
  // starved stream's looks allocate nothing; kept until release().
  pa_time_event* retry = nullptr;
  bool retry_due = false;  // whether retry is set to fire
  int dry_looks = 0;  // looks in a row that found nothing decoded
  float volume = 1.0f;
  bool draining = false;
  InputState state = InputState::Running;
  uint64_t written_frames = 0;  // taken from source and written
  // Frames given to earlier server streams, lost with their server.
  uint64_t earlier_frames = 0;
  mutable uint64_t last_heard = 0;  // heard_of's last answer
  // When the sink has played the last frame written (on the monotonic
  // clock), once the server's timing has shown it read everything
  // written; unset while it has not.
  mutable std::optional<pa_usec_t> played_out_at;
  // A request for the server stream's timing under way, or null.
  mutable pa_operation* timing = nullptr;
};

class PulseOutput final : public Output, private PulseServerLink::Voices {
 public:
  explicit PulseOutput(EndedSignal on_ended) : on_ended_(std::move(on_ended)) {}
  ~PulseOutput() override { close(); }

  int open(int device, PcmFormat format) override {
    if (device != -1) return BASS_ERROR_DEVICE;
    format_ = format;
    channels_ = static_cast<size_t>(format.channels);
    frame_bytes_ = sizeof(int16_t) * channels_;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return BASS_ERROR_DEVICE;
    if (!link_.open(loop_)) {
      close();
      return BASS_ERROR_DEVICE;
    }
    return BASS_OK;
  }

  void close() override {
    if (loop_ == nullptr) return;
    std::vector<std::unique_ptr<Voice>> removed;
    pa_threaded_mainloop_lock(loop_);
    {
      Guard guard(state_mutex_);
      for (auto& voice : voices_) release(*voice);
      removed.swap(voices_);
      link_.close();
    }
    // A play() waiting for the server leaves at once; the main loop stays
    // until it has.
    link_.let_waiters_go();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    // The sources are released outside the lock.
  }

  int start(std::shared_ptr<MixerInput> source, float volume,
            DeviceWait* wait) override {
    *wait = DeviceWait::None;
    if (loop_ == nullptr) return BASS_ERROR_INIT;
    const MixerInput* played = source.get();
    pa_threaded_mainloop_lock(loop_);
    int result = BASS_OK;
    {
      Guard guard(state_mutex_);
      result = start_voice(std::move(source), volume);
      auto found = find(played);
      if (result == BASS_OK && !link_.ready() && found != voices_.end() &&
          (*found)->stream == nullptr) {
        link_.ask_for_server();
        link_.add_waiter();
        *wait = DeviceWait::Needed;
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
  }

  // Only after a start() that said so, which counted this call as a waiter:
  // the main loop stays until it stops counting.
  int wait_for_device(const MixerInput* source) override {
    return link_.wait_for_server(source);
  }

  void set_device_wait(std::chrono::milliseconds wait) override {
    link_.set_device_wait(wait);
  }

  bool playing(const MixerInput* source) const override {
    if (loop_ == nullptr) return false;
    pa_threaded_mainloop_lock(loop_);
    bool found = false;
    {
      Guard guard(state_mutex_);
      found = find(source) != voices_.end();
    }
    pa_threaded_mainloop_unlock(loop_);
    return found;
  }

  void stop(const MixerInput* source) override {
    if (loop_ == nullptr) return;
    std::unique_ptr<Voice> removed;
    pa_threaded_mainloop_lock(loop_);
    {
      Guard guard(state_mutex_);
      auto found = find(source);
      if (found != voices_.end()) {
        release(**found);
        removed = std::move(*found);
        voices_.erase(found);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  void pause(const MixerInput* source) override { set_state(source, InputState::Paused); }
  void resume(const MixerInput* source) override { set_state(source, InputState::Running); }

  std::optional<uint64_t> heard_frame(const MixerInput* source) const override {
    if (loop_ == nullptr) return std::nullopt;
    std::optional<uint64_t> heard;
    pa_threaded_mainloop_lock(loop_);
    {
      Guard guard(state_mutex_);
      auto found = find(source);
      if (found != voices_.end()) {
        heard = heard_of(**found);
        refresh_timing(**found);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return heard;
  }

  void set_volume(const MixerInput* source, float volume) override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    {
      Guard guard(state_mutex_);
      auto found = find(source);
      if (found != voices_.end()) {
        (*found)->volume = volume;
        apply_volume(**found);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  std::vector<std::shared_ptr<MixerInput>> take_ended() override {
    std::lock_guard lock(ended_mutex_);
    std::vector<std::shared_ptr<MixerInput>> ended;
    ended.swap(ended_);
    // The room every voice playing still needs, as start_voice() keeps it.
    try {
      ended_.reserve(ended.capacity());
    } catch (const std::bad_alloc&) {
      // finish() then makes room itself, or drops the notice.
    }
    return ended;
  }

 private:
  using VoiceList = std::vector<std::unique_ptr<Voice>>;

  VoiceList::const_iterator find(const MixerInput* source) const {
    return std::find_if(voices_.begin(), voices_.end(),
                        [&](const auto& voice) { return voice->source.get() == source; });
  }
  VoiceList::iterator find(const MixerInput* source) {
    return std::find_if(voices_.begin(), voices_.end(),
                        [&](const auto& voice) { return voice->source.get() == source; });
  }

  // With the lock held.
  void set_state(const MixerInput* source, InputState state) {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    {
      Guard guard(state_mutex_);
      auto found = find(source);
      if (found != voices_.end() && (*found)->state != state) {
        Voice& voice = **found;
        voice.state = state;
        apply_state(voice);
        if (state == InputState::Running) write_decoded(voice);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // With the lock held: corks or uncorks the server stream as the voice's
  // state says. A stream still connecting is corked once it is ready.
  void apply_state(Voice& voice) {
    if (voice.stream == nullptr || pa_stream_get_state(voice.stream) != PA_STREAM_READY) {
      return;
    }
    int cork = voice.state == InputState::Paused ? 1 : 0;
    pa_operation* operation = pa_stream_cork(voice.stream, cork, nullptr, nullptr);
    if (operation != nullptr) pa_operation_unref(operation);
    // Timing taken after the server has carried out the cork: it says
    // whether the stream plays, for the interpolation.
    refresh_timing(voice);
  }

  // With the lock held: the frames heard, from the stream's play time.
  // Frames an earlier server held and never played are skipped: the next
  // frame heard is the first one the current server stream was given.
  // The last answer is kept, as a failing server may give no timing.
  uint64_t heard_of(const Voice& voice) const {
    pa_usec_t played = 0;
    if (voice.stream == nullptr || pa_stream_get_time(voice.stream, &played) < 0) {
      return voice.last_heard;  // no timing yet: nothing more has been heard
    }
    auto frames = static_cast<uint64_t>(played * static_cast<uint64_t>(format_.rate) /
                                        PA_USEC_PER_SEC);
    if (frames > 0) {
      voice.last_heard = std::max(
          voice.last_heard, std::min(voice.earlier_frames + frames, voice.written_frames));
    }
    if (std::optional<uint64_t> played_out = heard_when_dry(voice)) {
      voice.last_heard = std::max(voice.last_heard, *played_out);
    }
    return voice.last_heard;
  }

  // With the lock held: the frames heard of a stream the server has run
  // dry on, or nothing while it has not. The latest timing must say the
  // stream is not playing and that the server has read up to the write
  // index, which libpulse moves on with every write made since, so a
  // frame written after that timing is never counted. What the server
  // read last may still be in the sink then, for at most the sink's
  // latency: until that has passed, those frames count as unheard. A
  // server stream given nothing yet has played nothing: what earlier ones
  // held is skipped only once this one plays.
  std::optional<uint64_t> heard_when_dry(const Voice& voice) const {
    const pa_timing_info* timing = pa_stream_get_timing_info(voice.stream);
    if (timing == nullptr || voice.written_frames == voice.earlier_frames ||
        timing->playing != 0 || timing->read_index_corrupt != 0 ||
        timing->write_index_corrupt != 0 || timing->read_index < timing->write_index) {
      voice.played_out_at.reset();
      return std::nullopt;
    }
    const pa_usec_t now = pa_rtclock_now();
    if (!voice.played_out_at) {
      // The timing's own time is the wall clock's: taken once here and
      // kept on the monotonic one, so that a clock step cannot hold the
      // position back.
      struct timeval wall_now{};
      pa_gettimeofday(&wall_now);
      pa_usec_t age = 0;
      if (pa_timeval_cmp(&timing->timestamp, &wall_now) < 0) {
        age = pa_timeval_diff(&wall_now, &timing->timestamp);
      }
      voice.played_out_at = now + (timing->sink_usec > age ? timing->sink_usec - age : 0);
    }
    const pa_usec_t still_in_sink = *voice.played_out_at > now ? *voice.played_out_at - now : 0;
    auto unheard = static_cast<uint64_t>(still_in_sink * static_cast<uint64_t>(format_.rate) /
                                         PA_USEC_PER_SEC);
    return voice.written_frames > unheard ? voice.written_frames - unheard : 0;
  }

  // With the lock held: asks the server for the stream's timing unless a
  // request is under way; its answer serves the next heard_of(), and
  // pa_stream_get_time() interpolates until then. Timing is asked for only
  // when someone wants to know what is heard, so that a playing stream
  // costs the main loop no wake-ups for timing that nobody reads.
  void refresh_timing(const Voice& voice) const {
    if (voice.stream == nullptr) return;
    if (voice.timing != nullptr) {
      if (pa_operation_get_state(voice.timing) == PA_OPERATION_RUNNING) return;
      pa_operation_unref(voice.timing);
      voice.timing = nullptr;
    }
    voice.timing = pa_stream_update_timing_info(voice.stream, nullptr, nullptr);
  }

  uint32_t bytes_for(double seconds) const {
    return static_cast<uint32_t>(seconds * format_.rate) *
           static_cast<uint32_t>(frame_bytes_);
  }

  // With the lock held.
  // A voice whose server is gone is kept without a server stream; the
  // caller then waits for the server.
  int start_voice(std::shared_ptr<MixerInput> source, float volume) {
    if (link_.closed()) return BASS_ERROR_INIT;
    if (find(source.get()) != voices_.end()) {
      if (!link_.ready()) link_.ask_for_server();
      return BASS_OK;
    }
    std::unique_ptr<Voice> voice;
    try {
      voice = std::make_unique<Voice>();
      voices_.reserve(voices_.size() + 1);
      // finish() moves a voice's source to ended_ on the main loop's
      // thread: the room is made here, so that it need not allocate.
      std::lock_guard lock(ended_mutex_);
      ended_.reserve(voices_.size() + ended_.size() + 1);
    } catch (const std::bad_alloc&) {
      return BASS_ERROR_MEM;
    }
    voice->source = std::move(source);
    voice->volume = volume;
    if (link_.ready()) {
      int connected = connect_voice(*voice);
      if (connected != BASS_OK) return connected;
    }
    voices_.push_back(std::move(voice));
    return BASS_OK;
  }

  // With the lock held: a new server stream for the voice, which goes on
  // from the next frame its source gives.
  int connect_voice(Voice& voice_ref) {
    Voice* voice = &voice_ref;
    voice->earlier_frames = voice->written_frames;
    voice->draining = false;
    pa_sample_spec sample_format{};
    // 16-bit samples, as sound servers' sinks mostly run: half the bytes
    // of float, so the server's notices of blocks it has played (one per
    // 64 KiB) wake the main loop half as often.
    sample_format.format = PA_SAMPLE_S16NE;
    sample_format.rate = static_cast<uint32_t>(format_.rate);
    sample_format.channels = static_cast<uint8_t>(format_.channels);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Tolvera");
    voice->stream = pa_stream_new_with_proplist(link_.context(), "Tolvera", &sample_format,
                                                nullptr, properties);
    pa_proplist_free(properties);
    if (voice->stream == nullptr) return BASS_ERROR_DEVICE;
    // Callbacks get the output and find their voice by its server stream:
    // the voice is the output's state, read only under state_mutex_.
    pa_stream_set_write_callback(voice->stream, &PulseOutput::on_write, this);
    pa_stream_set_state_callback(voice->stream, &PulseOutput::on_stream_state, this);
    pa_stream_set_started_callback(voice->stream, &PulseOutput::on_started, this);
    pa_stream_set_underflow_callback(voice->stream, &PulseOutput::on_underflow, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = bytes_for(kServerSeconds);
    buffer.prebuf = bytes_for(kStartSeconds);
    buffer.minreq = bytes_for(kRequestSeconds);
    buffer.fragsize = static_cast<uint32_t>(-1);
    pa_cvolume level;
    pa_cvolume_set(&level, sample_format.channels, pa_sw_volume_from_linear(voice->volume));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(voice->stream, nullptr, &buffer, flags, &level,
                                   nullptr) < 0) {
      release(*voice);
      return BASS_ERROR_DEVICE;
    }
    return BASS_OK;
  }

  // The link's calls (plugins/pulse_server_link.h), with both locks held.
  void server_lost() override {
    for (auto& voice : voices_) keep_for_server(*voice);
  }

  void server_back() override {
    for (auto& voice : voices_) {
      if (voice->stream == nullptr) connect_voice(*voice);
    }
  }

  VoiceOnServer voice_on_server(const MixerInput* source) const override {
    auto found = find(source);
    if (found == voices_.end()) return VoiceOnServer::Gone;
    return (*found)->stream != nullptr ? VoiceOnServer::Playing : VoiceOnServer::Waiting;
  }

  std::shared_ptr<MixerInput> drop_voice(const MixerInput* source) override {
    auto found = find(source);
    if (found == voices_.end()) return nullptr;
    release(**found);
    std::shared_ptr<MixerInput> dropped = std::move((*found)->source);
    voices_.erase(found);
    return dropped;
  }

  // What the server held of the voice is gone: the next server stream is
  // numbered from the frames taken so far.
  void keep_for_server(Voice& voice) {
    heard_of(voice);
    release(voice);
  }

  // With the lock held: the voice's server stream goes away; its source is
  // not used again.
  void release(Voice& voice) {
    if (voice.retry != nullptr) {
      pa_threaded_mainloop_get_api(loop_)->time_free(voice.retry);
      voice.retry = nullptr;
    }
    voice.retry_due = false;
    if (voice.timing != nullptr) {
      pa_operation_unref(voice.timing);
      voice.timing = nullptr;
    }
    voice.played_out_at.reset();
    if (voice.stream != nullptr) {
      pa_stream_set_write_callback(voice.stream, nullptr, nullptr);
      pa_stream_set_state_callback(voice.stream, nullptr, nullptr);
      pa_stream_set_started_callback(voice.stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(voice.stream, nullptr, nullptr);
      pa_stream_disconnect(voice.stream);
      pa_stream_unref(voice.stream);
      voice.stream = nullptr;
    }
  }

  void apply_volume(Voice& voice) {
    if (voice.stream == nullptr ||
        pa_stream_get_state(voice.stream) != PA_STREAM_READY) {
      return;  // the volume given when connecting applies
    }
    pa_cvolume level;
    pa_cvolume_set(&level, static_cast<uint8_t>(format_.channels),
                   pa_sw_volume_from_linear(voice.volume));
    pa_operation* operation = pa_context_set_sink_input_volume(
        link_.context(), pa_stream_get_index(voice.stream), &level, nullptr, nullptr);
    if (operation != nullptr) pa_operation_unref(operation);
  }

  // Writes what the source has decoded, up to what the server asks for;
  // never waits for more. The server hands out at most 64 KiB per buffer,
  // so this goes on until one of the two runs out.
  void write_decoded(Voice& voice) {
    if (voice.draining || voice.stream == nullptr || voice.state == InputState::Paused) {
      return;
    }
    MixState state = MixState::Playing;
    bool wrote = false;
    for (;;) {
      size_t writable = pa_stream_writable_size(voice.stream);
      if (writable == static_cast<size_t>(-1)) return;
      size_t frames = std::min(writable / frame_bytes_, voice.source->ready_frames());
      if (frames == 0) break;
      void* data = nullptr;
      size_t bytes = frames * frame_bytes_;
      if (pa_stream_begin_write(voice.stream, &data, &bytes) < 0 || data == nullptr) {
        return;
      }
      frames = std::min({frames, bytes / frame_bytes_, scratch_.size() / channels_});
      std::fill(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(frames * channels_), 0.0f);
      size_t mixed = 0;
      state = voice.source->mix_into(scratch_.data(), frames, 1.0f, &mixed);
      auto* samples = static_cast<int16_t*>(data);
      for (size_t i = 0; i < mixed * channels_; ++i) {
        float sample = std::clamp(scratch_[i], -1.0f, 1.0f);
        samples[i] = static_cast<int16_t>(std::lrint(sample * 32767.0f));
      }
      if (mixed == 0) {
        pa_stream_cancel_write(voice.stream);
        break;
      }
      pa_stream_write(voice.stream, data, mixed * frame_bytes_, nullptr, 0,
                      PA_SEEK_RELATIVE);
      voice.written_frames += mixed;
      wrote = true;
      if (state == MixState::Ended) break;
    }
    if (!wrote && state == MixState::Playing) {
      // Nothing decoded: see whether there never will be.
      float scratch[8] = {};
      size_t mixed = 0;
      state = voice.source->mix_into(scratch, 1, 0.0f, &mixed);
    }
    if (state == MixState::Ended) {
      voice.draining = true;
      pa_operation* operation =
          pa_stream_drain(voice.stream, &PulseOutput::on_drained, this);
      if (operation != nullptr) pa_operation_unref(operation);
      return;
    }
    voice.dry_looks = wrote ? 0 : std::min(voice.dry_looks + 1, 8);
    // A source that ran dry is looked at again soon while the server runs
    // low; otherwise the server's next request wakes us.
    size_t left = pa_stream_writable_size(voice.stream);
    const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(voice.stream);
    size_t held_at_most = buffer != nullptr ? buffer->tlength : bytes_for(kServerSeconds);
    if (left != static_cast<size_t>(-1) && left + bytes_for(kLowSeconds) > held_at_most &&
        !voice.retry_due) {
      pa_usec_t when = pa_rtclock_now() + retry_delay(voice.dry_looks);
      if (voice.retry == nullptr) {
        voice.retry = pa_context_rttime_new(link_.context(), when, &PulseOutput::on_retry, this);
      } else {
        pa_context_rttime_restart(link_.context(), voice.retry, when);
      }
      voice.retry_due = voice.retry != nullptr;
    }
  }

  // The voice has been heard to the end, or its server stream failed.
  void finish(Voice& voice) {
    std::shared_ptr<MixerInput> source = voice.source;
    release(voice);
    auto found = find(source.get());
    std::unique_ptr<Voice> removed;
    if (found != voices_.end()) {
      removed = std::move(*found);
      voices_.erase(found);
    }
    {
      std::lock_guard lock(ended_mutex_);
      try {
        ended_.push_back(source);
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    if (on_ended_) on_ended_();
  }

  using Guard = std::lock_guard<std::recursive_mutex>;

  // With state_mutex_ held: the voice of a server stream or retry timer.
  Voice* voice_of(const pa_stream* stream) {
    auto found = std::find_if(voices_.begin(), voices_.end(),
                              [&](const auto& voice) { return voice->stream == stream; });
    return found == voices_.end() ? nullptr : found->get();
  }
  Voice* voice_of(const pa_time_event* retry) {
    auto found = std::find_if(voices_.begin(), voices_.end(),
                              [&](const auto& voice) { return voice->retry == retry; });
    return found == voices_.end() ? nullptr : found->get();
  }

  static void on_write(pa_stream* stream, size_t, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Guard guard(output->state_mutex_);
    if (Voice* voice = output->voice_of(stream)) output->write_decoded(*voice);
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* event,
                       const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Guard guard(output->state_mutex_);
    Voice* voice = output->voice_of(event);
    if (voice == nullptr) {
      api->time_free(event);
      return;
    }
    // A fired timer is off until it is restarted.
    voice->retry_due = false;
    output->write_decoded(*voice);
  }

  static void on_stream_state(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Guard guard(output->state_mutex_);
    Voice* voice = output->voice_of(stream);
    if (voice == nullptr) return;
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      output->apply_volume(*voice);
      if (voice->state == InputState::Paused) output->apply_state(*voice);
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      if (!output->link_.ready()) {
        output->keep_for_server(*voice);  // the server went: the voice waits
      } else {
        output->finish(*voice);
      }
    }
  }

  // The server has begun to play the stream (at first, and again after an
  // underrun): timing taken now lets pa_stream_get_time() interpolate the
  // playing stream until someone asks for a fresher one.
  static void on_started(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Guard guard(output->state_mutex_);
    if (Voice* voice = output->voice_of(stream)) output->refresh_timing(*voice);
  }

  // The server played all it had of the voice: a gap the source hears of.
  static void on_underflow(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Guard guard(output->state_mutex_);
    if (Voice* voice = output->voice_of(stream)) voice->source->ran_dry();
  }

  static void on_drained(pa_stream* stream, int, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Guard guard(output->state_mutex_);
    if (Voice* voice = output->voice_of(stream)) output->finish(*voice);
  }

  const EndedSignal on_ended_;
  PcmFormat format_;
  size_t channels_ = 2;
  size_t frame_bytes_ = 4;
  // Decoded audio on its way to the server's buffer: the largest buffer it
  // hands out is 64 KiB. Main loop thread, under state_mutex_.
  std::vector<float> scratch_ = std::vector<float>(64 * 1024 / sizeof(int16_t));
  pa_threaded_mainloop* loop_ = nullptr;
  mutable std::recursive_mutex state_mutex_;  // see the top of this file
  PulseServerLink link_{state_mutex_, *this};
  VoiceList voices_;
  std::mutex ended_mutex_;
  std::vector<std::shared_ptr<MixerInput>> ended_;
};

}  // namespace

std::unique_ptr<Output> make_pulse_output(EndedSignal on_ended) {
  return std::make_unique<PulseOutput>(std::move(on_ended));
}

}  // namespace tolvera::audio
