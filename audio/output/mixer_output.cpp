// SPDX-License-Identifier: GPL-3.0-or-later
// The mixer output: the library's own mixer feeding one pull sink (SDL's
// device, or the tests' capturing sink).
//
// The sink opens and closes outside device_mutex_: opening and closing wait
// for the sink's audio thread (SDL starts and joins one), and no lock is
// held across such a wait. sink_state_ marks an opening or closing under
// way, and whoever needs the sink meanwhile waits for it on changed_ with
// no lock held; the sink's thread never waits for anyone, so neither does
// that wait for long.
//
// The device may go away while it plays (unplugged, or the sound server
// behind SDL restarted), or fail to open when a stream is played. The sink
// then says so from its audio thread (it renders nothing more), and the
// output's own thread, tolvera-device, closes it and opens it again after
// the sound server's back-off (output/plugins/server_backoff.h), sleeping
// on changed_ in between, for as long as anything is to be played. The
// sources stay in the mixer meanwhile and nothing is taken from them, so
// they go on decoding into their bounded rings and, once the device is
// back, play on from the audio they hold at their volume. A play while the
// device is gone asks for an attempt at once, starts the back-off again
// and waits for the device at most the device wait; close() ends every
// such wait and the thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>

#include "bass.h"
#include "output/output.h"
#include "output/plugins/server_backoff.h"
#include "support/thread_name.h"

namespace tolvera::audio {
namespace {

enum class SinkState { Closed, Opening, Open, Closing };
// Whether the device is there: Gone from a loss or a failed opening until
// an opening succeeds or nothing is left to play.
enum class DeviceState { There, Gone };

using Clock = std::chrono::steady_clock;

class MixerOutput final : public Output {
 public:
  MixerOutput(std::unique_ptr<OutputSink> sink, SinkLifetime lifetime,
              EndedSignal on_ended)
      : sink_(std::move(sink)), lifetime_(lifetime), on_ended_(std::move(on_ended)) {
    sink_->set_lost_signal(&MixerOutput::on_lost, this);
  }

  ~MixerOutput() override { close(); }

  // Called once, before any other call: nothing else runs yet.
  int open(int device, PcmFormat format) override {
    device_ = device;
    format_ = format;
    auto mixer = std::make_unique<Mixer>(format.channels, on_ended_);
    SinkState state = SinkState::Closed;
    if (lifetime_ == SinkLifetime::WhileOpen) {
      int opened = sink_->open(device, format, &Mixer::render, mixer.get());
      if (opened != BASS_OK) return opened;
      sink_->start();
      state = SinkState::Open;
    } else {
      // Only the check now; the sink runs only while something plays.
      int checked = sink_->check_open(device, format);
      if (checked != BASS_OK) return checked;
    }
    std::lock_guard lock(device_mutex_);
    mixer_ = std::move(mixer);
    sink_state_ = state;
    return BASS_OK;
  }

  void close() override {
    std::unique_lock lock(device_mutex_);
    closed_ = true;
    changed_.notify_all();  // waiting plays and the device thread leave
    wait_until_settled(lock);
    std::thread device_thread = std::move(device_thread_);
    bool open = sink_state_ == SinkState::Open;
    if (open) sink_state_ = SinkState::Closing;
    lock.unlock();
    if (device_thread.joinable()) device_thread.join();
    if (!open) return;
    sink_->close();  // waits for a running render call
    settle(SinkState::Closed);
  }

  int start(std::shared_ptr<MixerInput> source, float volume,
            DeviceWait* wait) override {
    *wait = DeviceWait::None;
    std::unique_lock lock(device_mutex_);
    wait_until_settled(lock);
    if (closed_ || !mixer_) return BASS_ERROR_INIT;
    try {
      if (!device_thread_.joinable()) {
        device_thread_ = std::thread([this] { run_device_thread(); });
      }
      mixer_->add(std::move(source), volume);
    } catch (const std::bad_alloc&) {
      return BASS_ERROR_MEM;
    } catch (const std::system_error&) {
      return BASS_ERROR_MEM;
    }
    if (device_state_ == DeviceState::Gone || lost_) {
      ask_for_device();
      *wait = DeviceWait::Needed;
      return BASS_OK;
    }
    if (sink_state_ == SinkState::Open) return BASS_OK;
    sink_state_ = SinkState::Opening;
    lock.unlock();
    bool opened = open_sink();
    lock.lock();
    sink_state_ = opened ? SinkState::Open : SinkState::Closed;
    if (!opened) {
      // The device may come back (a sound server that restarts): the play
      // waits for it.
      device_state_ = DeviceState::Gone;
      failed_attempts_ = 0;
      next_attempt_ = Clock::now() + server_backoff(0, spread_(random_));
      *wait = DeviceWait::Needed;
    }
    changed_.notify_all();
    lock.unlock();
    // The source may have been stopped while the sink opened.
    if (opened) close_if_idle();
    return BASS_OK;
  }

  int wait_for_device(const MixerInput* source) override {
    std::unique_lock lock(device_mutex_);
    const auto deadline = Clock::now() + device_wait_;
    auto over = [&] {
      return closed_ || !mixer_->playing(source) ||
             (device_state_ == DeviceState::There && sink_state_ == SinkState::Open);
    };
    bool ended = changed_.wait_until(lock, deadline, over);
    if (closed_) return BASS_ERROR_INIT;
    if (!mixer_->playing(source)) return BASS_ERROR_DEVICE;  // stopped meanwhile
    if (ended) return BASS_OK;
    lock.unlock();
    stop(source);  // the device did not come back in time
    return BASS_ERROR_DEVICE;
  }

  void set_device_wait(std::chrono::milliseconds wait) override {
    std::lock_guard lock(device_mutex_);
    device_wait_ = wait;
  }

  bool playing(const MixerInput* source) const override {
    Mixer* mixer = current_mixer();
    return mixer != nullptr && mixer->playing(source);
  }

  void stop(const MixerInput* source) override {
    Mixer* mixer = current_mixer();
    if (mixer == nullptr) return;
    mixer->remove(source);
    {
      std::lock_guard lock(device_mutex_);
      changed_.notify_all();  // a play of source waiting for the device ends
    }
    close_if_idle();
  }

  // The mixer skips a paused input from its next render on, so the sink
  // holds at most one period of it (46 ms for SDL's device).
  void pause(const MixerInput* source) override {
    Mixer* mixer = current_mixer();
    if (mixer != nullptr) mixer->set_state(source, InputState::Paused);
  }

  void resume(const MixerInput* source) override {
    Mixer* mixer = current_mixer();
    if (mixer != nullptr) mixer->set_state(source, InputState::Running);
  }

  void set_volume(const MixerInput* source, float volume) override {
    Mixer* mixer = current_mixer();
    if (mixer != nullptr) mixer->set_gain(source, volume);
  }

  std::optional<uint64_t> heard_frame(const MixerInput* source) const override {
    Mixer* mixer = current_mixer();
    if (mixer == nullptr) return std::nullopt;
    return mixer->heard_frame(source, *sink_);
  }

  std::vector<std::shared_ptr<MixerInput>> take_ended() override {
    Mixer* mixer = current_mixer();
    if (mixer == nullptr) return {};
    std::vector<std::shared_ptr<MixerInput>> ended = mixer->take_ended();
    close_if_idle();
    return ended;
  }

 private:
  // The mixer lives from open() to the output's end, so it may be used
  // outside the lock once it is there.
  Mixer* current_mixer() const {
    std::lock_guard lock(device_mutex_);
    return mixer_.get();
  }

  // With the lock held: waits while another thread opens or closes the sink.
  void wait_until_settled(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] {
      return sink_state_ != SinkState::Opening && sink_state_ != SinkState::Closing;
    });
  }

  void settle(SinkState state) {
    {
      std::lock_guard lock(device_mutex_);
      sink_state_ = state;
    }
    changed_.notify_all();
  }

  // Without the lock, while sink_state_ says Opening.
  bool open_sink() {
    bool opened = sink_->open(device_, format_, &Mixer::render, mixer_.get()) == BASS_OK;
    if (opened) sink_->start();
    return opened;
  }

  void close_if_idle() {
    std::unique_lock lock(device_mutex_);
    if (lifetime_ != SinkLifetime::WhilePlaying || sink_state_ != SinkState::Open ||
        !mixer_->empty()) {
      return;
    }
    sink_state_ = SinkState::Closing;
    lock.unlock();
    sink_->close();
    settle(SinkState::Closed);
  }

  // With the lock held: a play wants the device. The back-off starts
  // again from its shortest wait, so that the play sees a few attempts
  // within its device wait, and one is made now.
  void ask_for_device() {
    failed_attempts_ = 0;
    next_attempt_ = Clock::now();
    changed_.notify_all();
  }

  // The sink's audio thread: the device went away. Only marks it, under a
  // lock that is never held across a call into the sink.
  static void on_lost(void* self) {
    auto* output = static_cast<MixerOutput*>(self);
    std::lock_guard lock(output->device_mutex_);
    output->lost_ = true;
    output->changed_.notify_all();
  }

  // tolvera-device: closes a sink whose device went away and opens it
  // again on the back-off's schedule while anything is to be played.
  void run_device_thread() {
    name_this_thread("tolvera-device");
    std::unique_lock lock(device_mutex_);
    for (;;) {
      if (closed_) return;
      if (lost_ && sink_state_ == SinkState::Open) {
        lost_ = false;
        sink_state_ = SinkState::Closing;
        lock.unlock();
        sink_->close();
        lock.lock();
        sink_state_ = SinkState::Closed;
        device_state_ = DeviceState::Gone;
        failed_attempts_ = 0;
        next_attempt_ = Clock::now() + server_backoff(0, spread_(random_));
        changed_.notify_all();
        continue;
      }
      // A loss reported by a sink that has been closed since.
      if (sink_state_ == SinkState::Closed) lost_ = false;
      if (device_state_ == DeviceState::Gone && sink_state_ == SinkState::Closed) {
        if (lifetime_ == SinkLifetime::WhilePlaying && mixer_->empty()) {
          // Nothing to play: the next play opens the device itself.
          device_state_ = DeviceState::There;
          changed_.notify_all();
          continue;
        }
        if (Clock::now() >= next_attempt_) {
          sink_state_ = SinkState::Opening;
          lock.unlock();
          bool opened = open_sink();
          lock.lock();
          sink_state_ = opened ? SinkState::Open : SinkState::Closed;
          if (opened) {
            device_state_ = DeviceState::There;
          } else {
            failed_attempts_ = std::min(failed_attempts_ + 1, 5);
            next_attempt_ = Clock::now() + server_backoff(failed_attempts_, spread_(random_));
          }
          changed_.notify_all();
          if (opened) {
            // Everything may have been stopped while it opened.
            lock.unlock();
            close_if_idle();
            lock.lock();
          }
          continue;
        }
        changed_.wait_until(lock, next_attempt_);
        continue;
      }
      changed_.wait(lock);
    }
  }

  const std::unique_ptr<OutputSink> sink_;
  const SinkLifetime lifetime_;
  const EndedSignal on_ended_;
  // Guards the fields below; never held while the sink opens or closes.
  mutable std::mutex device_mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Mixer> mixer_;
  int device_ = -1;
  PcmFormat format_;
  SinkState sink_state_ = SinkState::Closed;
  bool closed_ = false;
  // The device's comings and goings; see the top of this file.
  DeviceState device_state_ = DeviceState::There;
  bool lost_ = false;  // the sink said so and is not closed yet
  int failed_attempts_ = 0;
  Clock::time_point next_attempt_;
  std::chrono::milliseconds device_wait_{5000};  // the network timeout
  std::minstd_rand random_{std::random_device{}()};
  std::uniform_real_distribution<double> spread_{0.0, 1.0};
  std::thread device_thread_;  // started by the first play
};

}  // namespace

std::unique_ptr<Output> make_mixer_output(std::unique_ptr<OutputSink> sink,
                                          SinkLifetime lifetime,
                                          EndedSignal on_ended) {
  return std::make_unique<MixerOutput>(std::move(sink), lifetime,
                                       std::move(on_ended));
}

}  // namespace tolvera::audio
