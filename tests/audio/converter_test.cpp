// SPDX-License-Identifier: GPL-3.0-or-later
// The converter on its own: rates and channels as decoders deliver them,
// cut into the block sizes decoders use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pcm/converter.h"
#include "tolvera/testing/signal.h"

namespace tolvera::audio_tests {
namespace {

namespace tt = tolvera::testing;
using audio::Converter;
using audio::PcmFormat;

constexpr double kPi = 3.14159265358979323846;

// seconds of a sine at frequency, interleaved on every channel.
std::vector<float> tone(PcmFormat format, double seconds, double frequency) {
  size_t frames = static_cast<size_t>(seconds * static_cast<double>(format.rate));
  std::vector<float> samples(frames * static_cast<size_t>(format.channels));
  for (size_t i = 0; i < frames; ++i) {
    float value = static_cast<float>(
        0.5 * std::sin(2 * kPi * frequency * static_cast<double>(i) /
                       static_cast<double>(format.rate)));
    for (int c = 0; c < format.channels; ++c) {
      samples[i * static_cast<size_t>(format.channels) + static_cast<size_t>(c)] = value;
    }
  }
  return samples;
}

// Puts samples in blocks of `block` frames, reading out as it goes, as
// playback does.
void put_in_blocks(Converter& converter, PcmFormat format, const std::vector<float>& samples,
                   size_t block, std::vector<float>& out, int out_channels) {
  const size_t channels = static_cast<size_t>(format.channels);
  std::vector<float> scratch(4096 * static_cast<size_t>(out_channels));
  for (size_t at = 0; at < samples.size(); at += block * channels) {
    size_t frames = std::min(block, (samples.size() - at) / channels);
    ASSERT_TRUE(converter.put(samples.data() + at, frames));
    while (size_t got = converter.get(scratch.data(), 4096)) {
      out.insert(out.end(), scratch.begin(),
                 scratch.begin() + static_cast<std::ptrdiff_t>(got) * out_channels);
    }
  }
}

void drain(Converter& converter, std::vector<float>& out, int out_channels) {
  converter.flush();
  std::vector<float> scratch(4096 * static_cast<size_t>(out_channels));
  while (size_t got = converter.get(scratch.data(), 4096)) {
    out.insert(out.end(), scratch.begin(),
               scratch.begin() + static_cast<std::ptrdiff_t>(got) * out_channels);
  }
}

struct RateCase {
  const char* name;
  PcmFormat input;
  size_t block;  // frames a decoder hands over at a time
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class Rates : public ::testing::TestWithParam<RateCase> {};

// Every input frame counts: ten seconds in come out as ten seconds at the
// output's rate, at the tone's own pitch, on both channels, however the
// input was cut. A resampler that lost a fraction of a frame at each put
// played a 48 kHz station about 0.09 % fast, and a live stream's buffer ran
// dry within the hour or two.
TEST_P(Rates, TenSecondsComeOutAsTenSecondsAtTheTonesPitch) {
  const RateCase& c = GetParam();
  const PcmFormat output{44100, 2};
  Converter converter(output);
  ASSERT_TRUE(converter.configure(c.input));
  std::vector<float> out;
  put_in_blocks(converter, c.input, tone(c.input, 10.0, 1000.0), c.block, out, 2);
  drain(converter, out, 2);
  const double frames = static_cast<double>(out.size() / 2);
  EXPECT_NEAR(frames, 10.0 * 44100, 2.0);
  for (int channel : {0, 1}) {
    std::vector<float> one = tt::channel_of(out, 2, channel);
    auto steady = tt::steady_part(one, 4410);
    EXPECT_NEAR(tt::tone_frequency(steady, 44100), 1000.0, 0.05) << "channel " << channel;
    EXPECT_NEAR(tt::rms(steady), 0.5 / std::sqrt(2.0), 0.01) << "channel " << channel;
  }
}

const RateCase kRates[] = {
    {"Same44k1Stereo", {44100, 2}, 1152},
    {"Mp3At48kStereo", {48000, 2}, 1152},
    {"AacAt48kMono", {48000, 1}, 1024},
    {"OpusAt48k", {48000, 2}, 960},
    {"VorbisAt22k05", {22050, 2}, 1024},
    {"Mp3At32kOddBlocks", {32000, 2}, 577},
};

INSTANTIATE_TEST_SUITE_P(Converter, Rates, ::testing::ValuesIn(kRates),
                         [](const auto& p) { return std::string(p.param.name); });

// A station changes its rate between songs: the first song's audio, the
// resampler's tail included, comes out whole before the second's, each at
// its pitch.
TEST(Converter, FormatChangeKeepsTheOldAudioFirst) {
  const PcmFormat output{44100, 2};
  Converter converter(output);
  const PcmFormat first{48000, 2};
  const PcmFormat second{22050, 1};
  std::vector<float> out;
  ASSERT_TRUE(converter.configure(first));
  put_in_blocks(converter, first, tone(first, 2.0, 500.0), 1152, out, 2);
  ASSERT_TRUE(converter.configure(second));
  put_in_blocks(converter, second, tone(second, 2.0, 1000.0), 1024, out, 2);
  drain(converter, out, 2);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), 4.0 * 44100, 4.0);
  std::vector<float> left = tt::channel_of(out, 2, 0);
  std::span<const float> all(left);
  EXPECT_NEAR(tt::tone_frequency(all.subspan(4410, 44100), 44100), 500.0, 0.1);
  EXPECT_NEAR(tt::tone_frequency(all.subspan(2 * 44100 + 4410, 44100), 44100), 1000.0, 0.1);
}

// Where a frame put in comes out: a click put right after next_input_position()
// is read comes out at that frame, however far into a resampler's run and
// after a change of format, so that an event keyed there lands on the first
// sample after it. The resampler's linear-phase filter centres the click on
// its exact time, n * output rate / input rate, which the position rounds
// up: within one frame.
struct PositionCase {
  const char* name;
  PcmFormat earlier;  // played first for a second, when it has a rate
  PcmFormat input;
  size_t lead_frames;  // silence before the click
  size_t block;
};

void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.name; }

class InputPositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(InputPositions, AClickComesOutAtTheNextInputPosition) {
  const PositionCase& c = GetParam();
  const PcmFormat output{44100, 2};
  Converter converter(output);
  std::vector<float> out;
  if (c.earlier.rate > 0) {
    ASSERT_TRUE(converter.configure(c.earlier));
    put_in_blocks(converter, c.earlier, tone(c.earlier, 1.0, 500.0), 1152, out, 2);
  }
  ASSERT_TRUE(converter.configure(c.input));
  const auto channels = static_cast<size_t>(c.input.channels);
  put_in_blocks(converter, c.input, std::vector<float>(c.lead_frames * channels), c.block,
                out, 2);
  const uint64_t position = converter.next_input_position();
  std::vector<float> click(static_cast<size_t>(c.input.rate / 5) * channels);
  for (size_t channel = 0; channel < channels; ++channel) click[channel] = 1.0f;
  put_in_blocks(converter, c.input, click, c.block, out, 2);
  drain(converter, out, 2);
  ASSERT_GT(out.size() / 2, position);
  std::vector<float> left = tt::channel_of(out, 2, 0);
  // Only the click is louder than the earlier tone's 0.5.
  const size_t from = static_cast<size_t>(position) - std::min<size_t>(position, c.lead_frames / 2);
  size_t loudest = from;
  for (size_t i = from; i < left.size(); ++i) {
    if (std::abs(left[i]) > std::abs(left[loudest])) loudest = i;
  }
  const double tolerance = c.input.rate == output.rate ? 0.0 : 1.0;
  EXPECT_NEAR(static_cast<double>(loudest), static_cast<double>(position), tolerance);
}

const PositionCase kPositions[] = {
    {"SameRate", {}, {44100, 2}, 30011, 1152},
    {"Resampled48kStereo", {}, {48000, 2}, 30011, 1152},
    {"Resampled22k05Mono", {}, {22050, 1}, 12345, 1024},
    {"Resampled32kOddBlocks", {}, {32000, 2}, 40001, 577},
    {"AfterAResampledFormat", {48000, 2}, {22050, 1}, 5003, 1024},
    {"ResampledAfterTheSameRate", {44100, 2}, {48000, 2}, 7777, 960},
};

INSTANTIATE_TEST_SUITE_P(Converter, InputPositions, ::testing::ValuesIn(kPositions),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
