// SPDX-License-Identifier: GPL-3.0-or-later
// A ring of decoded audio between one producer (a stream's decode thread)
// and one consumer (the output's audio thread). Neither side ever takes a
// lock or waits: positions are atomic counters, and the producer's waiting
// for room is left to its owner (see Playback).
#ifndef TOLVERA_AUDIO_PCM_RING_H
#define TOLVERA_AUDIO_PCM_RING_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace tolvera::audio {

class PcmRing {
 public:
  // capacity in samples (frames times channels); allocated here, never
  // again.
  explicit PcmRing(size_t capacity) : samples_(capacity) {}

  size_t capacity() const { return samples_.size(); }
  // Either side.
  size_t fill() const {
    return written_.load(std::memory_order_acquire) -
           read_.load(std::memory_order_acquire);
  }

  // Either side. Samples the consumer has taken since the start.
  size_t taken() const { return read_.load(std::memory_order_acquire); }

  // Producer: copies up to count samples in; returns how many.
  size_t write(const float* data, size_t count) {
    const size_t write_at = written_.load(std::memory_order_relaxed);
    const size_t room = capacity() - (write_at - read_.load(std::memory_order_acquire));
    count = count < room ? count : room;
    // In at most two pieces, around the end of the storage.
    const size_t start = write_at % samples_.size();
    const size_t first = count < samples_.size() - start ? count : samples_.size() - start;
    std::copy(data, data + first, samples_.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy(data + first, data + count, samples_.begin());
    written_.store(write_at + count, std::memory_order_release);
    return count;
  }

  // Consumer: adds up to count samples, times gain, into out; returns how
  // many it took.
  size_t add_into(float* out, size_t count, float gain) {
    const size_t read_at = read_.load(std::memory_order_relaxed);
    const size_t held = written_.load(std::memory_order_acquire) - read_at;
    count = count < held ? count : held;
    const size_t start = read_at % samples_.size();
    const size_t first = count < samples_.size() - start ? count : samples_.size() - start;
    const float* from = samples_.data() + start;
    for (size_t i = 0; i < first; ++i) out[i] += from[i] * gain;
    from = samples_.data();
    for (size_t i = first; i < count; ++i) out[i] += from[i - first] * gain;
    read_.store(read_at + count, std::memory_order_release);
    return count;
  }

 private:
  std::vector<float> samples_;
  std::atomic<size_t> written_{0};  // samples written since the start
  std::atomic<size_t> read_{0};     // samples read since the start
};

}  // namespace tolvera::audio

#endif
