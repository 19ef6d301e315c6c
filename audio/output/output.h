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
// Contract: open() is called once, by BASS_Init, and finds out at once
// whether sound can be played; the output then plays nothing, and keeps
// nothing running, until play(). Every other call may come from any thread
// but the output's own, also from inside a download callback: none waits
// for anything but the output's own thread, and that never waits for
// anyone. After close() returns, no source is used again. Sources give
// decoded audio through MixerInput (output/mixer.h) and are pulled on the output's
// own thread.
#ifndef TOLVERA_AUDIO_OUTPUT_OUTPUT_H
#define TOLVERA_AUDIO_OUTPUT_OUTPUT_H

#include <functional>
#include <memory>
#include <vector>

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
  virtual int play(std::shared_ptr<MixerInput> source, float volume) = 0;
  virtual bool playing(const MixerInput* source) const = 0;
  // Silences source at once; once it returns, source is not used again.
  virtual void stop(const MixerInput* source) = 0;
  virtual void set_volume(const MixerInput* source, float volume) = 0;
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
