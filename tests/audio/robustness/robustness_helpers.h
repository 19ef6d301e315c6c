// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the robustness tests: streams cut from the fixtures, and
// reading what a stream played.
#ifndef TOLVERA_TESTS_AUDIO_ROBUSTNESS_ROBUSTNESS_HELPERS_H
#define TOLVERA_TESTS_AUDIO_ROBUSTNESS_ROBUSTNESS_HELPERS_H

#include <string>
#include <string_view>
#include <vector>

#include "../audio_test.h"
#include "tolvera/testing/bounded_call.h"

namespace tolvera::audio_tests {

// MPEG-1 layer III at 44.1 kHz: 1152 samples a frame.
inline constexpr double kFramesPerSecond = 44100.0 / 1152.0;

// The whole frames of an MP3 file from frame `from` up to frame `to`
// (exclusive; past the end means to the end).
std::string mp3_frames(std::string_view file, size_t from, size_t to = SIZE_MAX);

// What one channel of the captured output heard: the span from its first to
// its last sound.
struct Heard {
  std::vector<float> samples;  // one channel, from the first sound to the last
  double seconds() const { return static_cast<double>(samples.size()) / kRate; }
  // Pitch and level over [from, from + length) seconds of the span; a
  // negative `from` counts back from its end.
  ToneReading tone(double from, double length) const;
};
Heard heard(const std::vector<float>& stereo, int channel = 0);

}  // namespace tolvera::audio_tests

#endif
