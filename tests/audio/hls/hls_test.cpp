// HLS stations through the library: finished and live playlists of MPEG-TS
// and packed-audio segments, variants, discontinuities, holes, expired
// segments, the refusals, and freeing in every phase.
#include <algorithm>

#include "../audio_test.h"
#include "hls_station.h"
#include "tolvera/testing/bounded_call.h"

namespace tolvera::audio_tests {
namespace {

constexpr double kAmplitude = 0.5;
constexpr double kToneRms = kAmplitude / 1.41421356;

class Hls : public AudioTest {
 protected:
  // A finished playlist of the set's first three segments at path.
  HlsStation& finished_station(const std::string& set, const std::string& path = "/vod/index.m3u8") {
    HlsStation& station = new_station(path);
    for (int index = 0; index < 3; ++index) station.append({set, index});
    station.finish();
    return station;
  }
  HlsStation& new_station(const std::string& path) {
    stations_.push_back(std::make_unique<HlsStation>(server, path));
    return *stations_.back();
  }

 private:
  std::vector<std::unique_ptr<HlsStation>> stations_;
};

QWORD connected(HSTREAM stream) {
  return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED);
}

// Each set plays at its pitch, and a finished playlist ends as a file does:
// the callback gets the segments' audio and its end call, CONNECTED drops
// to 0 after the last segment, and the stream plays out.
struct ToneSet {
  const char* set;
  double frequency;
};

class HlsTone : public Hls, public ::testing::WithParamInterface<ToneSet> {};

TEST_P(HlsTone, FinishedPlaylistPlaysItsSegmentsAndEnds) {
  HlsStation& station = finished_station(GetParam().set);
  DownloadLog& log = new_log();
  int error = -1;
  HSTREAM stream = open(station.url(), BASS_STREAM_STATUS, &log, &error);
  ASSERT_NE(stream, 0u) << "error " << error;
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_EQ(log.header_calls(), 1);
  EXPECT_TRUE(log.headers_came_first());
  EXPECT_TRUE(log.ended_last());
  EXPECT_TRUE(eventually([&] { return connected(stream) == 0; }, 5s));
  for (uint64_t sequence = 0; sequence < 3; ++sequence) {
    EXPECT_EQ(station.requests_for(sequence), 1u) << "segment " << sequence;
  }
  if (std::string(GetParam().set) == kPackedAac) {
    EXPECT_TRUE(log.body() == station.elementary_from(0))
        << "the recording is not the segments' audio: " << log.body_size() << " bytes";
  } else {
    // Out of TS packets: frames only, starting with a sync word.
    ASSERT_GT(log.body_size(), 1000u);
    EXPECT_EQ(static_cast<unsigned char>(log.body()[0]), 0xFF);
    EXPECT_EQ(log.body().find("\x47\x40\x00", 0, 3), std::string::npos);
  }
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> out = pull_seconds(2.0);
  ToneReading tone = read_tone(out, 0, 0.2, 1.5);
  EXPECT_NEAR(tone.frequency, GetParam().frequency, GetParam().frequency * 0.005);
  EXPECT_NEAR(tone.rms, kToneRms, kToneRms * 0.15);
  pull_seconds(1.5);
  EXPECT_TRUE(wait_until_ended(stream, 5s));
}

INSTANTIATE_TEST_SUITE_P(Sets, HlsTone,
                         ::testing::Values(ToneSet{kTsAac44k1, 440}, ToneSet{kTsMp3, 550},
                                           ToneSet{kPackedAac, 880}),
                         [](const auto& p) { return std::string(p.param.set); });

}  // namespace
}  // namespace tolvera::audio_tests
