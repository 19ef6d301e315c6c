// The mixer output: the library's own mixer feeding one pull sink (SDL's
// device, or the tests' capturing sink).
//
// The sink opens and closes outside device_mutex_: opening and closing wait
// for the sink's audio thread (SDL starts and joins one), and no lock is
// held across such a wait. sink_state_ marks an opening or closing under
// way, and whoever needs the sink meanwhile waits for it on changed_ with
// no lock held; the sink's thread never waits for anyone, so neither does
// that wait for long.
#include <condition_variable>
#include <mutex>
#include <new>

#include "bass.h"
#include "output/output.h"

namespace tolvera::audio {
namespace {

enum class SinkState { Closed, Opening, Open, Closing };

class MixerOutput final : public Output {
 public:
  MixerOutput(std::unique_ptr<OutputSink> sink, SinkLifetime lifetime,
              EndedSignal on_ended)
      : sink_(std::move(sink)), lifetime_(lifetime), on_ended_(std::move(on_ended)) {}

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
    wait_until_settled(lock);
    if (sink_state_ != SinkState::Open) return;
    sink_state_ = SinkState::Closing;
    lock.unlock();
    sink_->close();  // waits for a running render call
    settle(SinkState::Closed);
  }

  int start(std::shared_ptr<MixerInput> source, float volume,
            DeviceWait* wait) override {
    *wait = DeviceWait::None;
    std::unique_lock lock(device_mutex_);
    wait_until_settled(lock);
    if (closed_ || !mixer_) return BASS_ERROR_INIT;
    const MixerInput* added = source.get();
    try {
      mixer_->add(std::move(source), volume);
    } catch (const std::bad_alloc&) {
      return BASS_ERROR_MEM;
    }
    if (sink_state_ == SinkState::Open) return BASS_OK;
    sink_state_ = SinkState::Opening;
    lock.unlock();
    bool opened = sink_->open(device_, format_, &Mixer::render, mixer_.get()) == BASS_OK;
    if (opened) sink_->start();
    settle(opened ? SinkState::Open : SinkState::Closed);
    if (!opened) {
      mixer_->remove(added);
      return BASS_ERROR_DEVICE;
    }
    // The source may have been stopped while the sink opened.
    close_if_idle();
    return BASS_OK;
  }

  // The sink's device never comes back by itself: start() says so at once.
  int wait_for_device(const MixerInput* source) override {
    return playing(source) ? BASS_OK : BASS_ERROR_DEVICE;
  }

  bool playing(const MixerInput* source) const override {
    Mixer* mixer = current_mixer();
    return mixer != nullptr && mixer->playing(source);
  }

  void stop(const MixerInput* source) override {
    Mixer* mixer = current_mixer();
    if (mixer == nullptr) return;
    mixer->remove(source);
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
};

}  // namespace

std::unique_ptr<Output> make_mixer_output(std::unique_ptr<OutputSink> sink,
                                          SinkLifetime lifetime,
                                          EndedSignal on_ended) {
  return std::make_unique<MixerOutput>(std::move(sink), lifetime,
                                       std::move(on_ended));
}

}  // namespace tolvera::audio
