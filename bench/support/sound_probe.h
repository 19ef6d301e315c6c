// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks' sound device played: the SDL output wrapped so that
// a benchmark learns when the first non-silent sample passed after it armed
// the probe (the time to first sound), and how far apart the device's
// callbacks came (the longest a sample can wait for the device).
//
// Threads: the probe's fields under its mutex; the device's callback
// thread notes what it renders, the benchmark reads.
#ifndef TOLVERA_BENCH_SUPPORT_SOUND_PROBE_H
#define TOLVERA_BENCH_SUPPORT_SOUND_PROBE_H

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "output/sink.h"

namespace tolvera::bench {

using Clock = std::chrono::steady_clock;

// CPU time this process has used, user and system, in seconds.
inline double self_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SoundProbe {
  std::mutex mutex;
  bool armed = false;
  Clock::time_point first_sound{};
  Clock::time_point last_callback{};
  std::vector<double> periods_ms;  // at most 10000

  void arm() {
    std::lock_guard lock(mutex);
    armed = true;
    first_sound = {};
  }
  // When the first non-silent sample passed since arm(), once one has.
  std::optional<Clock::time_point> heard() {
    std::lock_guard lock(mutex);
    if (armed || first_sound == Clock::time_point{}) return std::nullopt;
    return first_sound;
  }
  // On the device's thread: a callback rendered samples.
  void note(const float* samples, size_t count) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    if (last_callback != Clock::time_point{} && periods_ms.size() < 10000) {
      periods_ms.push_back(std::chrono::duration<double, std::milli>(now - last_callback).count());
    }
    last_callback = now;
    if (armed && std::any_of(samples, samples + count, [](float s) { return s != 0.0f; })) {
      first_sound = now;
      armed = false;
    }
  }
};

// The SDL output, every callback noted by probe (which outlives it).
class ProbedOutput final : public audio::OutputSink {
 public:
  explicit ProbedOutput(SoundProbe& probe) : probe_(probe), device_(audio::make_sdl_output()) {}
  int open(int device, audio::PcmFormat format, audio::RenderFunction render,
           void* context) override {
    render_ = render;
    context_ = context;
    channels_ = format.channels;
    return device_->open(device, format, &ProbedOutput::callback, this);
  }
  void start() override { device_->start(); }
  void close() override { device_->close(); }
  uint64_t held_frames(uint64_t frames, std::chrono::nanoseconds since) const override {
    return device_->held_frames(frames, since);
  }

 private:
  static void callback(void* self_pointer, float* out, size_t frames) {
    auto* self = static_cast<ProbedOutput*>(self_pointer);
    self->render_(self->context_, out, frames);
    self->probe_.note(out, frames * static_cast<size_t>(self->channels_));
  }

  SoundProbe& probe_;
  std::unique_ptr<audio::OutputSink> device_;
  audio::RenderFunction render_ = nullptr;
  void* context_ = nullptr;
  int channels_ = 2;
};

}  // namespace tolvera::bench

#endif
