// SPDX-License-Identifier: GPL-3.0-or-later
// Converts decoded audio to the output's format: libsoxr resamples to the
// output's rate, and the channels are mapped. A mono source comes out on
// every channel; a mono output gets the average of the source's channels.
// (The decoders deliver mono or stereo, and the output is stereo.)
//
// The resampler keeps its phase from one put to the next, so however the
// input is cut, n input frames come out as n * output rate / input rate
// frames: a stream plays at its own speed and a live stream's buffer does
// not drain.
//
// It counts the frames it makes, from 0 for the first, and knows where in
// that count the next frame put in will come out (next_input_position()),
// though the resampler still holds back the last of what was put: libsoxr
// aligns its output with its input from the start (its filter's delay is
// not passed on), so input frame n of a resampler's run comes out at
// output frame n * output rate / input rate of that run. Not thread-safe.
#ifndef TOLVERA_AUDIO_CONVERTER_H
#define TOLVERA_AUDIO_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcm/pcm_format.h"

struct soxr;

namespace tolvera::audio {

class Converter {
 public:
  explicit Converter(PcmFormat output) : output_(output) {}
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Sets the input format; audio not yet read out of the old one is kept
  // (flushed) and is read first. False when out of memory.
  bool configure(PcmFormat input);
  // False when out of memory, or when no format is set.
  bool put(const float* samples, size_t frames);
  // No more input is coming: makes what the resampler holds back readable.
  void flush();
  // Frames ready to read, in the output format.
  size_t available() const;
  size_t get(float* out, size_t frames);
  // The output frame, counting every frame made since the converter was
  // built, at which the next frame put in will come out: rounded up where
  // it falls between two output frames. Exact at the start and after a
  // format change; within a frame of where the resampler puts it.
  uint64_t next_input_position() const;

 private:
  // Runs input through the resampler (null: the end of the input) and
  // appends what comes out, mapped, to ready_.
  bool resample(const float* samples, size_t frames);
  bool append_mapped(const float* samples, size_t frames);
  bool open_resampler();
  void close_resampler();

  PcmFormat output_;
  PcmFormat input_;
  bool configured_ = false;
  soxr* resampler_ = nullptr;  // opened by the first put that needs it
  std::vector<float> resampled_;  // scratch, in the input's channels
  std::vector<float> ready_;      // output samples; the first read_ are read
  size_t read_ = 0;
  uint64_t made_ = 0;  // frames appended to ready_ so far
  // Of the resampler's run: frames made before it opened, frames put in.
  uint64_t run_start_ = 0;
  uint64_t run_input_ = 0;
};

}  // namespace tolvera::audio

#endif
