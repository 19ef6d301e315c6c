// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvera::testing {

// Measures properties of recorded audio: level, pitch, silence and where a tone starts or changes.
// The functions keep no state and, apart from this one, treat their input as a single channel, so
// interleaved audio is split here first. Positions and lengths are in samples, and a search that
// finds nothing returns the input's size. The channel count must be positive, as it is both
// divisor and step.
std::vector<float> channel_of(std::span<const float> interleaved, int channels,
                              int channel) {
  std::vector<float> out;
  size_t step = static_cast<size_t>(channels);
  out.reserve(interleaved.size() / step);
  for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += step) {
    out.push_back(interleaved[i]);
  }
  return out;
}

size_t first_sound(std::span<const float> samples, float threshold) {
  auto found = std::find_if(samples.begin(), samples.end(),
                            [&](float s) { return std::fabs(s) > threshold; });
  return static_cast<size_t>(found - samples.begin());
}

std::span<const float> steady_part(std::span<const float> samples, size_t skip,
                                   size_t length, float threshold) {
  // Clamping to the size makes silent or too short input give an empty span instead of an invalid
  // start.
  size_t start = std::min(samples.size(), first_sound(samples, threshold) + skip);
  return samples.subspan(start, std::min(length, samples.size() - start));
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

double peak(std::span<const float> samples) {
  double top = 0;
  for (float s : samples) top = std::max(top, std::fabs(static_cast<double>(s)));
  return top;
}

double tone_frequency(std::span<const float> samples, double rate) {
  double first = -1, last = -1;
  size_t crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // Places the crossing between the two samples by linear interpolation: -0.25 followed by
      // 0.75 crosses 0.25 of the way along.
      double fraction = samples[i - 1] / (samples[i - 1] - samples[i]);
      double at = static_cast<double>(i - 1) + fraction;
      if (crossings == 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // N upward crossings enclose N - 1 periods. With 101 crossings spread over 10000 samples at
  // 44100 Hz, the result is 100 * 44100 / 10000 = 441 Hz.
  return static_cast<double>(crossings - 1) * rate / (last - first);
}

double goertzel_power(std::span<const float> samples, double rate,
                      double frequency) {
  if (samples.empty()) return 0;
  double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  double n = static_cast<double>(samples.size());
  // Dividing by n squared makes the result independent of the window length: a sine of amplitude A
  // at this frequency gives about A * A / 4.
  return power / (n * n);
}

size_t tone_change(std::span<const float> samples, double rate, double from,
                   double to, size_t window) {
  // Windows do not overlap, so the answer is a multiple of window and a shorter tail is not
  // examined. The test for a zero window prevents an endless loop.
  for (size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
    std::span<const float> part = samples.subspan(at, window);
    double power_to = goertzel_power(part, rate, to);
    // The floor of 0.01, a sine of amplitude about 0.2, stops near silence from counting as the
    // new tone.
    if (power_to > goertzel_power(part, rate, from) && power_to > 0.01) return at;
  }
  return samples.size();
}

size_t longest_silence(std::span<const float> samples, float threshold) {
  size_t best = 0, run = 0;
  for (float s : samples) {
    // A sample exactly at the threshold is silent, matching first_sound, which needs one above it.
    run = std::fabs(s) <= threshold ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

}  // namespace tolvera::testing
