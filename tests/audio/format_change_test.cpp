// SPDX-License-Identifier: GPL-3.0-or-later
// A station whose connection breaks and that answers the reconnection in
// another format (it moved from MP3 to AAC, say), or with something that is
// not audio at all. The loopback server is told what to send next once the
// stream plays; the first connection breaks after a few seconds' worth.
#include <cmath>

#include "audio_test.h"
#include "api/testing.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

constexpr const char* kMp3At660 = "tone660_48k_stereo_128k.mp3";  // 128 kbit/s, 48 kHz
constexpr const char* kAacAt880 = "tone880_44k1_stereo_64k.aac";  // 64 kbit/s, 44.1 kHz
constexpr const char* kPath = "/live";

// A live station looping a fixture at twice its bitrate after a burst.
tt::Reply station_reply(const std::string& body, size_t bytes_per_second) {
  tt::Reply reply = tt::Reply::ok(body, "application/octet-stream");
  reply.loop = true;
  reply.bytes_per_second = 2 * bytes_per_second;
  reply.burst = 16 * 1024;
  return reply;
}

class FormatChange : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
  void SetUp() override {
    AudioTest::SetUp();
    audio::ReconnectTiming timing;
    timing.first_delay = 100ms;
    timing.max_delay = 200ms;
    audio::testing::set_reconnect_timing(timing);
  }
  void TearDown() override {
    AudioTest::TearDown();
    audio::testing::set_reconnect_timing({});
  }

  // Serves first, breaking the connection after `seconds` of it, and plays
  // it until a second of it has sounded.
  HSTREAM play_until_it_breaks(const char* fixture, size_t bytes_per_second, double seconds) {
    tt::Reply first = station_reply(tt::read_fixture(fixture), bytes_per_second);
    first.drop_after = static_cast<uint64_t>(seconds * static_cast<double>(bytes_per_second));
    server.set(kPath, first);
    HSTREAM stream = open(server.url(kPath), 0, &new_log());
    EXPECT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
    if (stream == 0) return 0;
    const size_t from = capture->frames_rendered();
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_TRUE(wait_for_sound(from, 1.0)) << "the first format did not play";
    return stream;
  }

  // Whether the last second heard is the tone at frequency.
  bool hearing(double frequency) const {
    const size_t second = static_cast<size_t>(kRate);
    const size_t rendered = capture->frames_rendered();
    if (rendered < 2 * second) return false;
    ToneReading tone = read_tone(capture->samples_since(rendered - second), 0, 0.0, 0.9);
    return tone.rms > 0.05 && std::abs(tone.frequency - frequency) < 10.0;
  }
};

struct SwitchCase {
  const char* name;
  const char* first;
  size_t first_bytes_per_second;
  const char* second;
  size_t second_bytes_per_second;
  double second_tone;
};

class AcrossADrop : public FormatChange, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(AcrossADrop, TheNewFormatPlaysOn) {
  const SwitchCase& c = GetParam();
  HSTREAM stream = play_until_it_breaks(c.first, c.first_bytes_per_second, 10.0);
  ASSERT_NE(stream, 0u);
  // Every connection from now on brings the other format.
  server.set(kPath, station_reply(tt::read_fixture(c.second), c.second_bytes_per_second));
  const size_t before = server.request_count();
  ASSERT_TRUE(server.wait_for_requests(before + 1, 15s)) << "no reconnection";
  EXPECT_TRUE(eventually([&] { return hearing(c.second_tone); }, 20s, 50ms))
      << "the new format was not heard; requests " << server.request_count();
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 1u);
  // The first connection in the new format was taken: none was retried.
  EXPECT_EQ(server.request_count(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    FormatChange, AcrossADrop,
    ::testing::Values(SwitchCase{"Mp3ThenAac", kMp3At660, 16000, kAacAt880, 8000, 880.0},
                      SwitchCase{"AacThenMp3", kAacAt880, 8000, kMp3At660, 16000, 660.0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FormatChange, AReconnectionThatBringsJunkIsAFailedAttempt) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  HSTREAM stream = play_until_it_breaks(kMp3At660, 16000, 10.0);
  ASSERT_NE(stream, 0u);
  // Noise at a station's pace: no frame of any format is ever found in it.
  server.set(kPath, station_reply(tt::random_bytes(64 * 1024, 14), 16000));
  const size_t before = server.request_count();
  ASSERT_TRUE(server.wait_for_requests(before + 1, 15s)) << "no reconnection";
  // Each such connection fails within the timeout, and the schedule goes
  // on; none counts as connected.
  bool connected_to_junk = false;
  EXPECT_TRUE(eventually(
      [&] {
        if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) != 0) {
          connected_to_junk = true;
        }
        return server.request_count() >= before + 3;
      },
      20s))
      << "the junk was not given up on; requests " << server.request_count();
  EXPECT_FALSE(connected_to_junk);
  // The station is back: the stream plays on.
  server.set(kPath, station_reply(tt::read_fixture(kMp3At660), 16000));
  EXPECT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 1; }, 20s));
  EXPECT_TRUE(eventually([&] { return hearing(660.0); }, 20s, 50ms));
}

}  // namespace
}  // namespace tolvera::audio_tests
