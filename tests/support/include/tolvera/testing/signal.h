// SPDX-License-Identifier: GPL-3.0-or-later
// Measurements on rendered audio: pitch, level, and where the sound starts.
#ifndef TOLVERA_TESTING_SIGNAL_H
#define TOLVERA_TESTING_SIGNAL_H

#include <cstddef>
#include <span>
#include <vector>

namespace tolvera::testing {

// One channel of interleaved samples.
std::vector<float> channel_of(std::span<const float> interleaved, int channels,
                              int channel);

// Index of the first sample whose magnitude exceeds threshold, or size().
size_t first_sound(std::span<const float> samples, float threshold = 0.02f);
// The samples from the first sound on, less `skip` more samples (to pass a
// decoder's or resampler's fade-in), at most `length` of them.
std::span<const float> steady_part(std::span<const float> samples, size_t skip,
                                   size_t length = static_cast<size_t>(-1),
                                   float threshold = 0.02f);

double rms(std::span<const float> samples);
double peak(std::span<const float> samples);

// Frequency of a steady tone in Hz from the rising zero crossings, each
// placed by linear interpolation; 0 if there are fewer than two.
double tone_frequency(std::span<const float> samples, double rate);

// Power of the component at `frequency` (Goertzel), divided by the squared
// length: a sine of amplitude a at that frequency gives about a*a/4.
double goertzel_power(std::span<const float> samples, double rate,
                      double frequency);

// The first sample of a change from one tone to another: where, in steps
// of `window` samples, the power at `to` first exceeds the power at `from`
// in the window that begins there; size() if it never does. A window of
// 10 ms places the change to within it.
size_t tone_change(std::span<const float> samples, double rate, double from,
                   double to, size_t window);

// Longest run of samples with magnitude at most threshold.
size_t longest_silence(std::span<const float> samples, float threshold = 0.01f);

}  // namespace tolvera::testing

#endif
