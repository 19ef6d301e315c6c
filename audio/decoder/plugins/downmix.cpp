// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/plugins/downmix.h"

#include <array>

namespace tolvera::audio {
namespace {

// A channel's weight on each side, before scaling.
struct Weights {
  float left;
  float right;
};

constexpr float kFull = 1.0f;
constexpr float kHalfPower = 0.70710678f;  // -3 dB
constexpr float kQuarterPower = 0.5f;      // -6 dB

constexpr Weights kLeft{kFull, 0};
constexpr Weights kRight{0, kFull};
constexpr Weights kCentre{kHalfPower, kHalfPower};
constexpr Weights kLeftSurround{kHalfPower, 0};
constexpr Weights kRightSurround{0, kHalfPower};
constexpr Weights kRearCentre{kQuarterPower, kQuarterPower};
// Keeps a slot in the tables so that indexes still match the input channels, while adding nothing
// to the mix or to the sum.
constexpr Weights kLowFrequency{0, 0};

using Layout = std::array<Weights, kMaxDownmixChannels>;

// By channel count, 3 to 8, in Vorbis order (see the header).
constexpr Layout kLayouts[] = {
    {kLeft, kCentre, kRight},
    {kLeft, kRight, kLeftSurround, kRightSurround},
    {kLeft, kCentre, kRight, kLeftSurround, kRightSurround},
    {kLeft, kCentre, kRight, kLeftSurround, kRightSurround, kLowFrequency},
    {kLeft, kCentre, kRight, kLeftSurround, kRightSurround, kRearCentre, kLowFrequency},
    {kLeft, kCentre, kRight, kLeftSurround, kRightSurround, kLeftSurround, kRightSurround,
     kLowFrequency},
};

}  // namespace

void downmix_to_stereo(const float* const* planes, size_t stride, int channels,
                       size_t frames, float* out) {
  // Three channels take entry 0 and eight take entry 5. The count is not checked here, so callers
  // must stay within that range.
  const Layout& layout = kLayouts[channels - 3];
  // Every layout is symmetric: the left weights' sum is the right's.
  float sum = 0;
  // For six channels the sum is 1 + 0.7071 + 0.7071 = 2.4142, so the front weight becomes 0.4142
  // and the centre and surround weights 0.2929.
  for (int channel = 0; channel < channels; ++channel) sum += layout[channel].left;
  std::array<Weights, kMaxDownmixChannels> scaled{};
  for (int channel = 0; channel < channels; ++channel) {
    scaled[channel] = {layout[channel].left / sum, layout[channel].right / sum};
  }
  for (size_t frame = 0; frame < frames; ++frame) {
    float left = 0;
    float right = 0;
    // With interleaved six-channel input, frame 2 lies 12 floats past each channel's first sample;
    // with planar input, 2.
    const size_t at = frame * stride;
    for (int channel = 0; channel < channels; ++channel) {
      const float sample = planes[channel][at];
      left += sample * scaled[channel].left;
      right += sample * scaled[channel].right;
    }
    out[2 * frame] = left;
    out[2 * frame + 1] = right;
  }
}

}  // namespace tolvera::audio
