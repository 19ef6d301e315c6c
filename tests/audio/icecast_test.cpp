// SPDX-License-Identifier: GPL-3.0-or-later
// A real internet radio station: icecast2 on this machine, fed live.
#include <algorithm>

#include <optional>
#include <variant>

#include "api/heard.h"
#include "audio_test.h"
#include "tolvera/testing/icecast_server.h"
#include "tolvera/testing/mpeg_frames.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

class Icecast : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
  // The station: the 880 Hz MP3 fixture unless a test says otherwise.
  virtual tt::IcecastServer::Options station_options() const {
    tt::IcecastServer::Options options;
    options.mp3_file = tt::fixture_path(kLive880);
    options.bitrate_kbps = 64;
    return options;
  }
  void SetUp() override {
    AudioTest::SetUp();
    station = std::make_unique<tt::IcecastServer>(station_options());
  }
  void TearDown() override {
    AudioTest::TearDown();
    station.reset();
  }
  std::unique_ptr<tt::IcecastServer> station;
};

TEST_F(Icecast, LiveStationPlaysItsToneAndDeliversAValidStream) {
  DownloadLog& log = new_log();
  HSTREAM stream = open(station->url(), BASS_STREAM_STATUS, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode() << "\n" << station->log();
  // The held calls follow the open, on the download thread.
  ASSERT_TRUE(eventually([&] { return log.header_calls() > 0; }, 5s));
  std::vector<std::string> headers = log.header_lines();
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0], "HTTP/1.0 200 OK");
  EXPECT_TRUE(log.headers_came_first());

  QWORD capacity = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  ASSERT_NE(capacity, QW_ERROR);
  EXPECT_GT(capacity, 0);
  size_t from = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // Four seconds of output, the positions looked at every half second.
  for (int i = 1; i <= 8; ++i) {
    ASSERT_TRUE(capture->wait_for_frames(from + static_cast<size_t>(i) * kRate / 2, 5s));
    QWORD fill = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
    EXPECT_LE(fill, capacity);
    EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
    EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), capacity);
  }
  EXPECT_TRUE(wait_for_sound(from, 2.3)) << "the tone did not play for 2.3 s";
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();

  // About the burst plus four seconds at 8000 bytes/s, all of it MPEG frames.
  std::string body = log.body();
  EXPECT_GT(body.size(), 40000u);
  tt::FrameScan scan = tt::scan_mpeg_frames(body);
  EXPECT_LT(scan.first, 2000u) << "junk before the first frame";
  EXPECT_LT(body.size() - scan.end, 400u) << "broken frame at " << scan.end;
  EXPECT_EQ(scan.rate, 44100);
  EXPECT_EQ(scan.channels, 2);
  EXPECT_EQ(scan.bitrate_kbps, 64);

  std::vector<float> out = capture->samples_since(from);
  for (int channel : {0, 1}) {
    ToneReading tone = read_tone(out, channel, 0.3, 2.0);
    ASSERT_GT(tone.samples, static_cast<size_t>(kRate)) << "too little sound";
    EXPECT_NEAR(tone.frequency, 880, 4.4);
    EXPECT_NEAR(tone.rms, 0.5 / 1.41421356, 0.05);
  }
}

// A title the station's playout sets comes in band (the library asks for
// it), is heard with its song, and the capture holds MPEG frames alone.
TEST_F(Icecast, StationTitleIsHeardAndTheCaptureHoldsTheAudioAlone) {
  DownloadLog& log = new_log();
  HSTREAM stream = open(station->url(), 0, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode() << "\n" << station->log();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(log.wait_for_bytes(1, 5s));
  const std::string title = "Tolvera - Song one's; title";
  ASSERT_TRUE(station->set_title(title)) << station->log();
  std::optional<audio::StreamTag> heard;
  int error = BASS_OK;
  EXPECT_TRUE(eventually(
      [&] {
        for (audio::PcmEvent& event : audio::take_heard_events(stream, &error)) {
          const auto* tag = std::get_if<audio::StreamTag>(&event.what);
          if (tag != nullptr && tag->title == title) heard = *tag;
        }
        return heard.has_value();
      },
      30s))
      << "the title was not heard";
  if (heard) {
    EXPECT_EQ(heard->encoding, audio::TagEncoding::AsSent);
    EXPECT_GT(heard->byte, 0u);
    EXPECT_LE(heard->byte, log.body_size());
  }
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();
  // icecast puts a block after every 16000 bytes: the capture goes on in
  // frames well past that, up to its end.
  std::string body = log.body();
  EXPECT_GT(body.size(), 3 * 16000u);
  tt::FrameScan scan = tt::scan_mpeg_frames(body);
  EXPECT_LT(scan.first, 2000u) << "junk before the first frame";
  EXPECT_LT(body.size() - scan.end, 400u) << "broken frame at " << scan.end;
}

// Stations in the other formats, fed by ffmpeg as a station's encoder
// feeds one: Ogg Vorbis (icecast sends a new listener the stream's header
// pages first, then audio from the middle of the stream) and AAC in ADTS.
struct MountCase {
  const char* name;
  tt::FfmpegStation station;
};

class IcecastFormats : public Icecast, public ::testing::WithParamInterface<MountCase> {
 protected:
  tt::IcecastServer::Options station_options() const override {
    return GetParam().station.options();
  }
};

TEST_P(IcecastFormats, StationPlaysItsToneWithoutAGap) {
  DownloadLog& log = new_log();
  HSTREAM stream = open(station->url(), BASS_STREAM_STATUS, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode() << "\n" << station->log();
  // The held calls follow the open, on the download thread.
  ASSERT_TRUE(eventually([&] { return log.header_calls() > 0; }, 5s));
  std::vector<std::string> headers = log.header_lines();
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      std::string("Content-Type: ") + GetParam().station.content_type),
            headers.end());
  size_t from = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_TRUE(wait_for_sound(from, 3.2)) << "the tone did not play for 3.2 s";
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();

  std::vector<float> out = capture->samples_since(from);
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    std::vector<float> mono = tt::channel_of(out, 2, channel);
    auto heard = tt::steady_part(mono, kRate / 10, 3 * kRate);
    EXPECT_LT(tt::longest_silence(heard), static_cast<size_t>(kRate / 50)) << "a gap";
    ToneReading tone = read_tone(out, channel, 0.3, 2.0);
    ASSERT_GT(tone.samples, static_cast<size_t>(kRate)) << "too little sound\n" << station->log();
    EXPECT_NEAR(tone.frequency, 880, 4.4);
    EXPECT_NEAR(tone.rms, 0.5 / 1.41421356, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Icecast, IcecastFormats,
    ::testing::Values(MountCase{"OggVorbis", tt::kOggVorbisStation},
                      MountCase{"Aac", tt::kAacStation}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
