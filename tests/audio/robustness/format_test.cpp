// SPDX-License-Identifier: GPL-3.0-or-later
// Noise is refused, however it is labelled (that other formats are never
// taken for MPEG audio through their chance sync words is in
// tests/audio/format_test.cpp), and a stream that turns into junk after its
// audio ends instead of draining the junk for ever.
#include "robustness_helpers.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

struct NotAudioCase {
  const char* name;
  std::function<std::string()> body;
};

void PrintTo(const NotAudioCase& c, std::ostream* out) { *out << c.name; }

class NotMpegAudio : public AudioTest,
                     public ::testing::WithParamInterface<NotAudioCase> {};

// Served as a station that mislabels its stream would: as audio/mpeg, over
// and over, so that only the bytes can tell. Random bytes hold chance MPEG
// sync words; a decoder that takes one of them for the start of an MPEG
// stream plays noise.
TEST_P(NotMpegAudio, IsRefusedWithFormat) {
  tt::Reply reply = tt::Reply::ok(GetParam().body());
  reply.loop = true;
  server.set("/x.mp3", reply);
  int error = -1;
  HSTREAM stream = open(server.url("/x.mp3"), 0, nullptr, &error);
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(error, BASS_ERROR_FORMAT);
}

INSTANTIATE_TEST_SUITE_P(
    Format, NotMpegAudio,
    ::testing::Values(NotAudioCase{"RandomBytes",
                                   [] { return tt::random_bytes(300 * 1024, 42); }}),
    [](const auto& p) { return std::string(p.param.name); });

class JunkAfterAudio : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
};

// A live stream sends two seconds of audio, then random bytes for ever, as
// fast as the library takes them. What the library takes is what its
// download callback sees; the server's own count would include up to
// several MiB that loopback socket buffers hold unread.
TEST_F(JunkAfterAudio, TheLibraryStopsTakingJunkAndEndsTheStream) {
  const std::string audio = mp3_frames(tt::read_fixture(kLive880), 0,
                                       static_cast<size_t>(2 * kFramesPerSecond));
  tt::Reply reply = tt::Reply::ok(audio);
  reply.framing = tt::Framing::Close;
  reply.after_body = tt::AfterBody::RandomBytes;
  server.set("/live", reply);
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 2000));
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  size_t from = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  auto start = Clock::now();

  constexpr size_t kMiB = 1024 * 1024;
  std::this_thread::sleep_until(start + 4s);
  size_t junk_taken = log.body_size() - std::min(log.body_size(), audio.size());
  EXPECT_LT(junk_taken, kMiB + kMiB / 2) << "junk taken in the first 4 s";

  auto peer_closed = [&] {
    auto connections = server.connections();
    return !connections.empty() && connections[0].peer_closed;
  };
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + 15s - Clock::now());
  EXPECT_TRUE(eventually(peer_closed, left))
      << "the connection is still open after 15 s; junk taken: "
      << log.body_size() - audio.size();
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
  EXPECT_TRUE(wait_until_ended(stream, 5s)) << "the stream plays on";
  EXPECT_LT(log.body_size() - std::min(log.body_size(), audio.size()), kMiB + kMiB / 2)
      << "junk taken in all";

  // The audio before the junk played.
  Heard sound = heard(capture->samples_since(from));
  ToneReading tone = sound.tone(0.2, 1.0);
  EXPECT_GT(tone.samples, static_cast<size_t>(kRate / 2)) << "too little sound";
  EXPECT_NEAR(tone.frequency, 880, 880 * 0.005);
}

}  // namespace
}  // namespace tolvera::audio_tests
