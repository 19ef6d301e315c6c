// SPDX-License-Identifier: GPL-3.0-or-later
// The sound output: a tiny pull interface in front of the device.
//
// A sink is opened with a format and a render function; once started, the
// sink's own audio thread calls render whenever the device needs audio, with
// a buffer to fill completely. render must not block: it runs on a real-time
// thread. After close() returns, render is not running and never runs again.
// open(), check_open(), start() and close() come from one thread at a time
// (the owner serialises them) and may wait for the sink's audio thread;
// held_frames() may come from any thread at any time and never waits.
#ifndef TOLVERA_AUDIO_OUTPUT_H
#define TOLVERA_AUDIO_OUTPUT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "bass.h"
#include "pcm/pcm_format.h"

namespace tolvera::audio {

// Fills frames frames of interleaved float samples at the opened format.
using RenderFunction = void (*)(void* context, float* out, size_t frames);

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // device: -1 for the system's default, otherwise 1 for the first device.
  // Returns BASS_OK, BASS_ERROR_DEVICE when no device can be opened, or
  // BASS_ERROR_PARAM for a device number that does not exist.
  virtual int open(int device, PcmFormat format, RenderFunction render,
                   void* context) = 0;
  virtual void start() = 0;
  virtual void close() = 0;
  // Whether open() would succeed now, with the same results, leaving the
  // sink closed and never rendering. An open and a close unless the sink
  // knows a cheaper way; called only while the sink is closed.
  virtual int check_open(int device, PcmFormat format) {
    int opened = open(device, format, &render_nothing, nullptr);
    if (opened == BASS_OK) close();
    return opened;
  }
  // Called on the sink's audio thread when the device went away
  // (unplugged, or the sound server behind it gone): from then on render
  // is not called and the sink plays silence until it is closed, which the
  // owner does from another thread before opening it again. At most once
  // per open; it must not block, and may take only a lock that is never
  // held across a call into the sink. Set before the first open().
  using LostSignal = void (*)(void* context);
  virtual void set_lost_signal(LostSignal, void*) {}
  // How many of the last render's frames the device still holds, not yet
  // heard, this long after that render returned. A pure function of the
  // device's way of playing, so that the caller can ask it under the lock
  // that keeps its own count of what was rendered.
  virtual uint64_t held_frames(uint64_t last_render_frames,
                               std::chrono::nanoseconds since_last_render) const = 0;

 private:
  // Never called: check_open() opens the sink without starting it.
  static void render_nothing(void*, float*, size_t) {}
};

using OutputFactory = std::function<std::unique_ptr<OutputSink>()>;

// The real device, through SDL's audio subsystem (SDL_AUDIODRIVER chooses
// the driver as usual: pulseaudio, alsa, ..., dummy, disk).
std::unique_ptr<OutputSink> make_sdl_output();

}  // namespace tolvera::audio

#endif
