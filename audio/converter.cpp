/*
 * Runs float samples through an SDL audio stream that resamples them and maps their channels, and
 * hands them back in the output format. configure() must succeed before put() accepts anything. On
 * a format change the old stream moves to previous_, and get() drains it before the new one, so
 * the sound keeps its order.
 */
#include "converter.h"

#include <SDL.h>

#include <algorithm>

namespace tolvera::audio {
namespace {

size_t frame_bytes(PcmFormat format) {
  return sizeof(float) * static_cast<size_t>(format.channels);
}

size_t available_frames(SDL_AudioStream* stream, PcmFormat format) {
  if (stream == nullptr) return 0;
  int bytes = SDL_AudioStreamAvailable(stream);
  return bytes > 0 ? static_cast<size_t>(bytes) / frame_bytes(format) : 0;
}

}  // namespace

Converter::~Converter() {
  if (previous_ != nullptr) SDL_FreeAudioStream(previous_);
  if (stream_ != nullptr) SDL_FreeAudioStream(stream_);
}

bool Converter::configure(PcmFormat input) {
  // An unchanged format keeps the stream, so the resampler's state runs on without a break.
  if (stream_ != nullptr && input == input_) return true;
  SDL_AudioStream* next = SDL_NewAudioStream(
      AUDIO_F32SYS, static_cast<Uint8>(input.channels),
      static_cast<int>(input.rate), AUDIO_F32SYS,
      static_cast<Uint8>(output_.channels), static_cast<int>(output_.rate));
  // The old stream is still untouched here, so after a failure the converter goes on in the old
  // format.
  if (next == nullptr) return false;
  if (stream_ != nullptr) {
    SDL_AudioStreamFlush(stream_);
    if (previous_ != nullptr) SDL_FreeAudioStream(previous_);
    previous_ = stream_;
  }
  stream_ = next;
  input_ = input;
  return true;
}

bool Converter::put(const float* samples, size_t frames) {
  if (stream_ == nullptr) return false;
  // SDL counts bytes: 1024 stereo float frames are 8192.
  return SDL_AudioStreamPut(stream_, samples,
                            static_cast<int>(frames * frame_bytes(input_))) ==
         0;
}

void Converter::flush() {
  if (stream_ != nullptr) SDL_AudioStreamFlush(stream_);
}

size_t Converter::available() const {
  return available_frames(previous_, output_) +
         available_frames(stream_, output_);
}

size_t Converter::get(float* out, size_t frames) {
  size_t done = 0;
  for (SDL_AudioStream** source : {&previous_, &stream_}) {
    // With 300 frames in previous_ and 1024 wanted, stream_ is asked for the other 724.
    if (*source == nullptr || done == frames) continue;
    int bytes = SDL_AudioStreamGet(
        *source, out + done * static_cast<size_t>(output_.channels),
        static_cast<int>((frames - done) * frame_bytes(output_)));
    if (bytes > 0) done += static_cast<size_t>(bytes) / frame_bytes(output_);
    if (source == &previous_ && available_frames(previous_, output_) == 0) {
      SDL_FreeAudioStream(previous_);
      previous_ = nullptr;
    }
  }
  return done;
}

}  // namespace tolvera::audio
