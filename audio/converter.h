// Converts decoded audio to the output's format: SDL's audio stream
// resamples with a band-limited (windowed sinc) filter and maps the
// channels; a mono source comes out on both channels. Not thread-safe.
#ifndef TOLVERA_AUDIO_CONVERTER_H
#define TOLVERA_AUDIO_CONVERTER_H

#include <cstddef>

#include "decode/decoder.h"

struct _SDL_AudioStream;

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
  bool put(const float* samples, size_t frames);
  // No more input is coming: makes what the resampler holds back readable.
  void flush();
  // Frames ready to read, in the output format.
  size_t available() const;
  size_t get(float* out, size_t frames);

 private:
  PcmFormat output_;
  PcmFormat input_;
  _SDL_AudioStream* stream_ = nullptr;
  _SDL_AudioStream* previous_ = nullptr;  // draining after a format change
};

}  // namespace tolvera::audio

#endif
