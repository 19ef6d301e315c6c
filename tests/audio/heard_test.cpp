// SPDX-License-Identifier: GPL-3.0-or-later
// A stream's events reach the caller when the listener hears their first
// sample: the titles of a chained Ogg Vorbis stream, played through the
// capture sink, come one by one as the output passes each song's first
// frame, and not a pull earlier.
#include <string>
#include <variant>
#include <vector>

#include "api/heard.h"
#include "api/testing.h"
#include "audio_test.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

constexpr const char* kTaggedChain = "chain_vorbis_tagged_3x1s.ogg";
constexpr size_t kPull = 1024;

struct Heard {
  uint64_t frame;          // the event's own frame
  uint64_t played;         // the stream's frames rendered when it came
  std::string title;       // for a tag
  int rate = 0;            // for a format change
};

TEST_F(AudioTest, TitlesComeWhenTheirSongIsHeard) {
  serve("/chain.ogg", kTaggedChain);
  HSTREAM stream = open(server.url("/chain.ogg"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(wait_downloaded(stream));
  int error = BASS_OK;
  EXPECT_TRUE(audio::take_heard_events(stream, &error).empty())
      << "events of a stream that does not play yet";
  EXPECT_EQ(error, BASS_OK);

  // The stream's frame 0 is the first frame of the first pull after play.
  const size_t start = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<Heard> heard;
  for (size_t pulled = 0; pulled < 3 * kRate + 4 * kPull; pulled += kPull) {
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 5s)) << "decoding fell behind";
    ASSERT_TRUE(capture->pull(kPull));
    const uint64_t played = capture->frames_rendered() - start;
    for (const audio::PcmEvent& event : audio::take_heard_events(stream, &error)) {
      Heard entry{event.frame, played, {}, 0};
      if (const auto* tag = std::get_if<audio::StreamTag>(&event.what)) entry.title = tag->title;
      if (const auto* format = std::get_if<audio::PcmFormat>(&event.what)) entry.rate = format->rate;
      heard.push_back(entry);
    }
  }

  std::vector<std::string> titles;
  for (const Heard& entry : heard) {
    if (entry.rate != 0) continue;
    titles.push_back(entry.title);
    SCOPED_TRACE(entry.title);
    // Heard with the pull that played its frame, not before and not later.
    EXPECT_LT(entry.frame, entry.played);
    EXPECT_LE(entry.played, entry.frame + kPull);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"First song", "Second song", "Third song"}));
  // Each link is a second long; the later ones at 48 kHz come out at the
  // output's 44.1 kHz, so the songs begin at 0, 1 and 2 seconds of output.
  std::vector<uint64_t> song_frames;
  std::vector<int> rates;
  for (const Heard& entry : heard) {
    if (entry.rate != 0) {
      rates.push_back(entry.rate);
    } else {
      song_frames.push_back(entry.frame);
    }
  }
  EXPECT_EQ(song_frames, (std::vector<uint64_t>{0, kRate, 2 * kRate}));
  EXPECT_EQ(rates, (std::vector<int>{44100, 48000}));
  EXPECT_TRUE(audio::take_heard_events(stream, &error).empty()) << "an event given twice";
}

TEST_F(AudioTest, HeardEventsOfNoStreamSayWhy) {
  int error = BASS_OK;
  EXPECT_TRUE(audio::take_heard_events(12345, &error).empty());
  EXPECT_EQ(error, BASS_ERROR_HANDLE);
}

}  // namespace
}  // namespace tolvera::audio_tests
