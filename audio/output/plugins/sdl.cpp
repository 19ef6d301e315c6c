// SPDX-License-Identifier: GPL-3.0-or-later
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "bass.h"
#include "output/plugins/sdl_library.h"
#include "output/sink.h"

namespace tolvera::audio {
namespace {

// About 46 ms per callback at 44.1 kHz: short enough that a stream starts
// within one callback's wait of being played, long enough that the audio
// thread wakes only about 21 times a second.
constexpr Uint16 kCallbackFrames = 2048;

// check_open() closes its device at once on the calling thread (so that
// nothing runs after BASS_Init), and closing an SDL device waits about two
// of its buffers: 185 ms at 2048 frames on ALSA, 21 ms at 256, 6 ms at 64.
// A small buffer tells as well whether the device opens: a period the
// hardware cannot take is rounded to the nearest one it can.
constexpr Uint16 kCheckFrames = 64;

class SdlOutput final : public OutputSink {
 public:
  // The audio subsystem stays up from the first open() to the end of the
  // sink, while the device itself opens and closes as playback starts and
  // stops: bringing SDL's audio up and down for every stream costs more and
  // leaks a little inside SDL each time.
  ~SdlOutput() override {
    close();
    if (subsystem_) sdl_->quit_subsystem(SDL_INIT_AUDIO);
  }

  int open(int device, PcmFormat format, RenderFunction render,
           void* context) override {
    render_ = render;
    context_ = context;
    channels_ = format.channels;
    rate_.store(format.rate);
    lost_reported_.store(false);
    return open_device(device, format, kCallbackFrames, &SdlOutput::callback);
  }

  void set_lost_signal(LostSignal lost, void* context) override {
    lost_ = lost;
    lost_context_ = context;
  }

  int check_open(int device, PcmFormat format) override {
    int opened = open_device(device, format, kCheckFrames, &SdlOutput::silence);
    close();
    // The check runs on the caller's thread, which may end soon after.
    sdl_->forget_thread();
    return opened;
  }

  void start() override {
    if (device_ != 0) sdl_->pause_audio_device(device_, 0);
  }

  void close() override {
    if (device_ != 0) {
      sdl_->close_audio_device(device_);  // waits for a running callback
      device_ = 0;
    }
  }

  // SDL plays each buffer the callback fills right after it, in real time:
  // the device holds what the time since has not played yet.
  uint64_t held_frames(uint64_t last_render_frames,
                       std::chrono::nanoseconds since_last_render) const override {
    auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(since_last_render).count();
    auto played = static_cast<uint64_t>(std::max<int64_t>(0, microseconds)) *
                  static_cast<uint64_t>(rate_.load()) / 1000000;
    return played >= last_render_frames ? 0 : last_render_frames - played;
  }

 private:
  // Loads SDL and brings its audio up on first use.
  int start_subsystem() {
    if (subsystem_) return BASS_OK;
    if (!sdl_) sdl_ = SdlLibrary::load();
    if (!sdl_) return BASS_ERROR_DEVICE;
    // SDL would otherwise take over SIGINT and SIGTERM for its event queue,
    // which nobody reads here: the host program keeps its own signals.
    sdl_->set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl_->init_subsystem(SDL_INIT_AUDIO) != 0) return BASS_ERROR_DEVICE;
    subsystem_ = true;
    return BASS_OK;
  }

  // Opens the device paused: SDL calls no callback until start().
  int open_device(int device, PcmFormat format, Uint16 frames,
                  SDL_AudioCallback device_callback) {
    int started = start_subsystem();
    if (started != BASS_OK) return started;
    const char* name = nullptr;
    if (device > 0) {
      if (device > sdl_->get_num_audio_devices(0)) return BASS_ERROR_PARAM;
      name = sdl_->get_audio_device_name(device - 1, 0);
    }
    SDL_AudioSpec wanted{};
    wanted.freq = format.rate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = frames;
    wanted.callback = device_callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    device_ = sdl_->open_audio_device(name, 0, &wanted, &obtained, 0);
    playing_device_.store(device_);
    return device_ != 0 ? BASS_OK : BASS_ERROR_DEVICE;
  }

  // SDL goes on calling a device's callback after the device went away,
  // at the same pace, and drops what it gets: nothing is taken from the
  // mixer then, so that the streams keep their audio for the device that
  // replaces this one, and the owner is told once.
  static void callback(void* self_pointer, Uint8* stream, int length) {
    auto* self = static_cast<SdlOutput*>(self_pointer);
    if (self->sdl_->get_audio_device_status(self->playing_device_.load()) ==
        SDL_AUDIO_STOPPED) {
      std::memset(stream, 0, static_cast<size_t>(length));
      if (!self->lost_reported_.exchange(true) && self->lost_ != nullptr) {
        self->lost_(self->lost_context_);
      }
      return;
    }
    size_t frames = static_cast<size_t>(length) /
                    (sizeof(float) * static_cast<size_t>(self->channels_));
    self->render_(self->context_, reinterpret_cast<float*>(stream), frames);
  }

  // check_open()'s device is never started; should SDL call it anyway, it
  // plays silence.
  static void silence(void*, Uint8* stream, int length) {
    std::memset(stream, 0, static_cast<size_t>(length));
  }

  std::unique_ptr<SdlLibrary> sdl_;
  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  RenderFunction render_ = nullptr;
  void* context_ = nullptr;
  int channels_ = 2;
  std::atomic<int> rate_{44100};  // read by held_frames() on any thread
  LostSignal lost_ = nullptr;
  void* lost_context_ = nullptr;
  // Read by the callback: the open device, and whether its loss was told.
  std::atomic<SDL_AudioDeviceID> playing_device_{0};
  std::atomic<bool> lost_reported_{false};
};

}  // namespace

std::unique_ptr<OutputSink> make_sdl_output() {
  return std::make_unique<SdlOutput>();
}

}  // namespace tolvera::audio
