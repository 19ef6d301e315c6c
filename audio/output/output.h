// SPDX-License-Identifier: GPL-3.0-or-later
// The library's sound output: what plays the streams.
//
// Two kinds, one file each:
// - the PulseAudio output (plugins/pulse.cpp) gives every playing stream a
//   stream of its own in the sound server, which mixes them, applies each
//   one's volume and holds about two seconds of audio, so that the library
//   wakes only a few times a second;
// - the mixer output (mixer_output.cpp) mixes the playing streams itself
//   into one pull sink (output/sink.h): SDL's device, or the tests' capturing
//   sink.
//
// Contract, in mpv's manner (audio/out/internal.h):
// - open() is called once, by BASS_Init, and finds out at once whether
//   sound can be played; the output then plays nothing, and keeps nothing
//   running, until play().
// - close() ends everything; after it returns no source is used again and
//   play() refuses. It waits only for the output's own thread.
// - Every other call may come from any thread but the output's own, also
//   from inside a download callback, and none of them waits for anything
//   but the output's own thread: directly, or while another call opens or
//   closes the device (that thread never waits for anyone). No lock of the
//   output is held across such a wait.
// - play / pause / resume / stop act on one source: play adds it (playing),
//   pause silences it within 100 ms and keeps what is queued for it, resume
//   goes on from the sample after the last one heard, stop drops it and
//   its queue. A paused source still counts as playing(), and keeps a
//   device that runs only while something plays running (in silence).
// - heard_frame says how far the listener has got in one source.
// Sources give decoded audio through MixerInput (output/mixer.h) and are
// pulled on the output's own thread; the output numbers a source's frames
// from 0 in the order it takes them.
#ifndef TOLVERA_AUDIO_OUTPUT_OUTPUT_H
#define TOLVERA_AUDIO_OUTPUT_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bass.h"
#include "output/mixer.h"
#include "output/sink.h"

namespace tolvera::audio {

class Output {
 public:
  virtual ~Output() = default;

  // device: -1 for the default. Returns BASS_OK, BASS_ERROR_DEVICE or
  // BASS_ERROR_PARAM.
  virtual int open(int device, PcmFormat format) = 0;
  virtual void close() = 0;

  // Starts playing source at volume (0 to 1); a source already playing
  // keeps playing. Returns BASS_OK, BASS_ERROR_DEVICE when the device
  // cannot be opened now, BASS_ERROR_INIT after close(), BASS_ERROR_MEM.
  // An output whose device went away and may come back (a sound server
  // that restarts) asks for it again and waits up to the device wait for
  // it, a wait that close() and stop(source) end; the sources it was
  // playing keep playing once it is back. play() is start() followed, when
  // start() says so, by wait_for_device().
  int play(std::shared_ptr<MixerInput> source, float volume) {
    const MixerInput* played = source.get();
    DeviceWait wait = DeviceWait::None;
    int started = start(std::move(source), volume, &wait);
    if (started != BASS_OK || wait == DeviceWait::None) return started;
    return wait_for_device(played);
  }
  // play() in two steps, so that a caller can hold its own lock across the
  // first, which never waits for a device that is gone, and not across the
  // second. With BASS_OK and *wait Needed, source is kept (playing()) but
  // waits for the device, and the caller must call wait_for_device(source)
  // next: close() may wait for that call to come and return.
  enum class DeviceWait { None, Needed };
  virtual int start(std::shared_ptr<MixerInput> source, float volume,
                    DeviceWait* wait) = 0;
  // Waits until source plays on the device again (BASS_OK), close() is
  // called (BASS_ERROR_INIT), source is stopped (BASS_ERROR_DEVICE), or
  // the device wait is over (BASS_ERROR_DEVICE, and source is dropped).
  virtual int wait_for_device(const MixerInput* source) = 0;
  // The longest play() waits for a device to come back: the network
  // timeout. Outputs that never wait ignore it.
  virtual void set_device_wait(std::chrono::milliseconds) {}
  virtual bool playing(const MixerInput* source) const = 0;
  // Silences source at once and drops what is queued for it; once it
  // returns, source is not used again.
  virtual void stop(const MixerInput* source) = 0;
  // Silences source within 100 ms of output time; what the output holds of
  // it is kept, and nothing more is taken from it until resume(). Nothing
  // happens for a source that is not playing or already paused.
  virtual void pause(const MixerInput* source) = 0;
  // Goes on with a paused source from the first frame not yet heard.
  virtual void resume(const MixerInput* source) = 0;
  virtual void set_volume(const MixerInput* source, float volume) = 0;
  // How many of source's frames the listener has heard so far, counted from
  // the first frame the output took from it: what the output took less
  // what it (or the device, or the sound server) still holds. Never more
  // than it took; stands still while paused. Empty when source is not
  // playing here. Never blocks on the output's thread for long.
  virtual std::optional<uint64_t> heard_frame(const MixerInput* source) const = 0;
  // Sources that have played out (and been heard to the end) since the
  // last call; they are no longer playing.
  virtual std::vector<std::shared_ptr<MixerInput>> take_ended() = 0;
};

// on_ended: called on the output's thread, without blocking or taking a
// lock, when take_ended() has something.
using EndedSignal = std::function<void()>;

enum class SinkLifetime {
  WhilePlaying,  // opened at the first play, closed once nothing plays
  WhileOpen,     // opened by open(), closed by close()
};

std::unique_ptr<Output> make_mixer_output(std::unique_ptr<OutputSink> sink,
                                          SinkLifetime lifetime,
                                          EndedSignal on_ended);

// The PulseAudio output. Its open() gives BASS_ERROR_DEVICE when no
// PulseAudio-compatible server answers (PulseAudio itself, or PipeWire's
// PulseAudio server).
std::unique_ptr<Output> make_pulse_output(EndedSignal on_ended);

}  // namespace tolvera::audio

#endif
