// SPDX-License-Identifier: GPL-3.0-or-later
// What the device gets: samples within full scale however loud the mix, on
// time however much work decoding the streams takes.
#include <algorithm>
#include <cmath>

#include "robustness_helpers.h"

namespace tolvera::audio_tests {
namespace {

inline constexpr const char* kLoudTone440 = "tone440_loud_44k1_stereo_128k.mp3";

class FullScale : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
};

// A tone at 0.9 and one at 0.5, at volume 1, add up to 1.4 at their peaks.
TEST_F(FullScale, LoudStreamsMixedStayWithinFullScale) {
  std::vector<HSTREAM> streams;
  for (const char* fixture : {kLoudTone440, kTone1000Mono22k}) {
    std::string path = std::string("/") + fixture;
    serve(path, fixture);
    HSTREAM stream = open(server.url(path));
    ASSERT_NE(stream, 0u) << fixture << ": error " << BASS_ErrorGetCode();
    ASSERT_TRUE(wait_downloaded(stream)) << fixture;
    ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 1.0f));
    streams.push_back(stream);
  }
  size_t from = capture->frames_rendered();
  for (HSTREAM stream : streams) ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(capture->wait_for_frames(from + 2 * kRate, 10s));
  std::vector<float> out = capture->samples_since(from);
  size_t beyond = static_cast<size_t>(std::count_if(
      out.begin(), out.end(), [](float s) { return !(s >= -1.0f && s <= 1.0f); }));
  EXPECT_EQ(beyond, 0u) << "of " << out.size() << " samples; the loudest is "
                        << tt::peak(out);
  // Both tones are in it, at a tenth of full scale at least (a Goertzel
  // power of a*a/4), however the mix is kept within full scale.
  std::vector<float> left = tt::channel_of(out, 2, 0);
  auto steady = tt::steady_part(left, kRate / 4, kRate);
  for (double frequency : {440.0, 1000.0}) {
    EXPECT_GT(tt::goertzel_power(steady, kRate, frequency), 0.1 * 0.1 / 4)
        << "no " << frequency << " Hz tone";
  }
}

// Pulled by hand, one period at a time.
class PullWhileResyncing : public AudioTest {};

// A file of the 440 Hz tone with a hole of 32 MiB of zeros after its first
// second, as in a file that was laid out in full and never completely
// written; all of it is downloaded before playing. The sink pulls a period
// at a time at the pace of real time while another thread calls
// BASS_ChannelPlay again and again: no pull and no call waits while the
// decoder searches the hole for the next frame (a decoder that runs in the
// pull spends about half a second in one pull there).
TEST_F(PullWhileResyncing, NoPullAndNoCallWaitsForTheDecoder) {
  const std::string tone = tt::read_fixture(kTone440);
  size_t second = static_cast<size_t>(kFramesPerSecond);
  server.set("/x.mp3", tt::Reply::ok(mp3_frames(tone, 0, second) + std::string(32 << 20, '\0') +
                                     mp3_frames(tone, second)));
  HSTREAM stream = open(server.url("/x.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(wait_downloaded(stream));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

  std::atomic<bool> pulling{true};
  Clock::duration longest_play{};
  std::thread player([&] {
    while (pulling.load()) {
      auto start = Clock::now();
      BASS_ChannelPlay(stream, FALSE);
      longest_play = std::max(longest_play, Clock::now() - start);
      std::this_thread::sleep_for(10ms);  // a call every 10 ms, as a busy caller makes them
    }
  });
  constexpr size_t kPeriod = 1024;
  const auto period = std::chrono::microseconds(kPeriod * 1000000 / kRate);
  Clock::duration longest_pull{};
  bool pulled = true;
  auto next = Clock::now();
  for (size_t done = 0; pulled && done < static_cast<size_t>(3 * kRate); done += kPeriod) {
    auto start = Clock::now();
    pulled = capture->pull(kPeriod);
    longest_pull = std::max(longest_pull, Clock::now() - start);
    next += period;
    std::this_thread::sleep_until(next);
  }
  pulling.store(false);
  player.join();
  EXPECT_TRUE(pulled) << "the sink was closed";
  using Ms = std::chrono::duration<double, std::milli>;
  // A decoder in the pull would spend half a second there, far longer
  // under a sanitizer; a pull that only mixes takes a few milliseconds,
  // and tens of them on a loaded machine under a sanitizer.
  constexpr auto kWaitedForTheDecoder = 250ms;
  EXPECT_LT(longest_pull, kWaitedForTheDecoder) << "the longest pull took " << Ms(longest_pull).count()
                                << " ms";
  EXPECT_LT(longest_play, kWaitedForTheDecoder) << "the longest BASS_ChannelPlay took "
                                << Ms(longest_play).count() << " ms";
}

}  // namespace
}  // namespace tolvera::audio_tests
