// SPDX-License-Identifier: GPL-3.0-or-later
#include "robustness_helpers.h"

#include <algorithm>
#include <cmath>

#include "tolvera/testing/mpeg_frames.h"

namespace tolvera::audio_tests {

std::string mp3_frames(std::string_view file, size_t from, size_t to) {
  size_t begin = tt::offset_after_frames(file, from);
  size_t end = tt::offset_after_frames(file, to);
  return std::string(file.substr(begin, end - begin));
}

Heard heard(const std::vector<float>& stereo, int channel) {
  std::vector<float> mono = tt::channel_of(stereo, 2, channel);
  size_t first = tt::first_sound(mono);
  auto last = std::find_if(mono.rbegin(), mono.rend(),
                           [](float s) { return std::fabs(s) > 0.02f; });
  // Counting back from rend gives the index one past the last sample louder than 0.02: of ten
  // samples with the last loud one at index 6, end is 7. If none is that loud, end is 0 and the
  // result stays empty.
  size_t end = static_cast<size_t>(mono.rend() - last);
  Heard result;
  if (first < end) result.samples.assign(mono.begin() + first, mono.begin() + end);
  return result;
}

ToneReading Heard::tone(double from, double length) const {
  // On a 3 s span, -1.0 starts at 2.0 s; a start before the span becomes 0.
  double start_seconds = from < 0 ? seconds() + from : from;
  size_t start = static_cast<size_t>(std::max(0.0, start_seconds) * kRate);
  // Without this clamp, samples.size() - start would wrap around for a start past the end.
  start = std::min(start, samples.size());
  size_t count = std::min(static_cast<size_t>(length * kRate), samples.size() - start);
  std::span<const float> part(samples.data() + start, count);
  return {tt::tone_frequency(part, kRate), tt::rms(part), part.size()};
}

}  // namespace tolvera::audio_tests
