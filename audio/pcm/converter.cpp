// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcm/converter.h"

#include <soxr.h>

#include <algorithm>
#include <new>

namespace tolvera::audio {

Converter::~Converter() { close_resampler(); }

void Converter::close_resampler() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
  resampler_ = nullptr;
}

bool Converter::configure(PcmFormat input) {
  if (configured_ && input == input_) return true;
  if (input.rate <= 0 || input.channels <= 0) return false;
  // What the old format's resampler still holds comes out before the new
  // format's audio.
  flush();
  input_ = input;
  configured_ = true;
  return true;
}

bool Converter::open_resampler() {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // High quality (20 bits, a passband to 91 % of the lower Nyquist rate)
  // at a small share of what a very high setting costs.
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  resampler_ = soxr_create(static_cast<double>(input_.rate), static_cast<double>(output_.rate),
                           static_cast<unsigned>(input_.channels), &error, &io, &quality,
                           nullptr);
  if (error == nullptr && resampler_ != nullptr) {
    run_start_ = made_;
    run_input_ = 0;
    return true;
  }
  close_resampler();
  return false;
}

bool Converter::put(const float* samples, size_t frames) {
  if (!configured_) return false;
  if (frames == 0) return true;
  if (input_.rate == output_.rate) return append_mapped(samples, frames);
  if (resampler_ == nullptr && !open_resampler()) return false;
  return resample(samples, frames);
}

void Converter::flush() {
  if (resampler_ == nullptr) return;
  resample(nullptr, 0);
  // A flushed resampler takes no more input: a later put opens another.
  close_resampler();
}

bool Converter::resample(const float* samples, size_t frames) {
  const size_t channels = static_cast<size_t>(input_.channels);
  const bool ending = samples == nullptr;
  size_t consumed = 0;
  for (;;) {
    // Room for what this input makes, plus what the filter releases.
    size_t room = (frames - consumed) * static_cast<size_t>(output_.rate) /
                      static_cast<size_t>(input_.rate) + 1024;
    try {
      resampled_.resize(room * channels);
    } catch (const std::bad_alloc&) {
      return false;
    }
    size_t taken = 0;
    size_t made = 0;
    soxr_error_t error =
        ending ? soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data(), room, &made)
               : soxr_process(resampler_, samples + consumed * channels, frames - consumed,
                              &taken, resampled_.data(), room, &made);
    if (error != nullptr) return false;
    consumed += taken;
    run_input_ += taken;
    if (made > 0 && !append_mapped(resampled_.data(), made)) return false;
    // Done once the input is taken and the output had room to spare; at
    // the end, once nothing more comes out.
    if (ending ? made == 0 : consumed == frames && made < room) return true;
  }
}

bool Converter::append_mapped(const float* in, size_t frames) {
  const size_t from = static_cast<size_t>(input_.channels);
  const size_t to = static_cast<size_t>(output_.channels);
  // Drop what has been read before growing.
  if (read_ > 0 && read_ >= ready_.size() / 2) {
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
  }
  size_t at = ready_.size();
  try {
    ready_.resize(at + frames * to);
  } catch (const std::bad_alloc&) {
    return false;
  }
  made_ += frames;
  float* out = ready_.data() + at;
  if (from == to) {
    std::copy(in, in + frames * to, out);
    return true;
  }
  for (size_t frame = 0; frame < frames; ++frame, in += from, out += to) {
    if (from < to) {
      // Mono on every channel; a source with fewer channels otherwise
      // repeats its last one.
      for (size_t c = 0; c < to; ++c) out[c] = in[std::min(c, from - 1)];
    } else if (to == 1) {
      float sum = 0.0f;
      for (size_t c = 0; c < from; ++c) sum += in[c];
      out[0] = sum / static_cast<float>(from);
    } else {
      std::copy(in, in + to, out);
    }
  }
  return true;
}

uint64_t Converter::next_input_position() const {
  if (resampler_ == nullptr) return made_;
  const auto from = static_cast<uint64_t>(input_.rate);
  const auto to = static_cast<uint64_t>(output_.rate);
  return run_start_ + (run_input_ * to + from - 1) / from;
}

size_t Converter::available() const {
  return (ready_.size() - read_) / static_cast<size_t>(output_.channels);
}

size_t Converter::get(float* out, size_t frames) {
  const size_t channels = static_cast<size_t>(output_.channels);
  size_t n = std::min(frames, available());
  std::copy(ready_.begin() + static_cast<std::ptrdiff_t>(read_),
            ready_.begin() + static_cast<std::ptrdiff_t>(read_ + n * channels), out);
  read_ += n * channels;
  if (read_ == ready_.size()) {
    ready_.clear();
    read_ = 0;
  }
  return n;
}

}  // namespace tolvera::audio
