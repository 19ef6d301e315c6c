// The mixer output: the library's own mixer feeding one pull sink (SDL's
// device, or the tests' capturing sink).
#include <mutex>
#include <new>

#include "bass.h"
#include "output/output.h"

namespace tolvera::audio {
namespace {

class MixerOutput final : public Output {
 public:
  MixerOutput(std::unique_ptr<OutputSink> sink, SinkLifetime lifetime,
              EndedSignal on_ended)
      : sink_(std::move(sink)), lifetime_(lifetime), on_ended_(std::move(on_ended)) {}

  ~MixerOutput() override { close(); }

  int open(int device, PcmFormat format) override {
    std::lock_guard lock(device_mutex_);
    device_ = device;
    format_ = format;
    mixer_ = std::make_unique<Mixer>(format.channels, on_ended_);
    int opened = sink_->open(device, format, &Mixer::render, mixer_.get());
    if (opened != BASS_OK) return opened;
    if (lifetime_ == SinkLifetime::WhileOpen) {
      sink_->start();
      sink_open_ = true;
    } else {
      // Opening it was the check; it runs only while something plays.
      sink_->close();
    }
    return BASS_OK;
  }

  void close() override {
    std::lock_guard lock(device_mutex_);
    closed_ = true;
    if (sink_open_) sink_->close();  // waits for a running render call
    sink_open_ = false;
  }

  int play(std::shared_ptr<MixerInput> source, float volume) override {
    std::lock_guard lock(device_mutex_);
    if (closed_ || !mixer_) return BASS_ERROR_INIT;
    const MixerInput* added = source.get();
    try {
      mixer_->add(std::move(source), volume);
    } catch (const std::bad_alloc&) {
      return BASS_ERROR_MEM;
    }
    if (!sink_open_) {
      if (sink_->open(device_, format_, &Mixer::render, mixer_.get()) != BASS_OK) {
        mixer_->remove(added);
        return BASS_ERROR_DEVICE;
      }
      sink_->start();
      sink_open_ = true;
    }
    return BASS_OK;
  }

  bool playing(const MixerInput* source) const override {
    std::lock_guard lock(device_mutex_);
    return mixer_ && mixer_->playing(source);
  }

  void stop(const MixerInput* source) override {
    {
      std::lock_guard lock(device_mutex_);
      if (!mixer_) return;
    }
    mixer_->remove(source);
    close_if_idle();
  }

  void set_volume(const MixerInput* source, float volume) override {
    std::lock_guard lock(device_mutex_);
    if (mixer_) mixer_->set_gain(source, volume);
  }

  std::vector<std::shared_ptr<MixerInput>> take_ended() override {
    std::vector<std::shared_ptr<MixerInput>> ended;
    {
      std::lock_guard lock(device_mutex_);
      if (!mixer_) return ended;
      ended = mixer_->take_ended();
    }
    close_if_idle();
    return ended;
  }

 private:
  void close_if_idle() {
    std::lock_guard lock(device_mutex_);
    if (lifetime_ == SinkLifetime::WhilePlaying && sink_open_ && mixer_->empty()) {
      sink_->close();
      sink_open_ = false;
    }
  }

  const std::unique_ptr<OutputSink> sink_;
  const SinkLifetime lifetime_;
  const EndedSignal on_ended_;
  // Guards the sink's opening and closing and the fields below; held while
  // the sink opens or closes, which waits only for the sink's own thread.
  mutable std::mutex device_mutex_;
  std::unique_ptr<Mixer> mixer_;
  int device_ = -1;
  PcmFormat format_;
  bool sink_open_ = false;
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
