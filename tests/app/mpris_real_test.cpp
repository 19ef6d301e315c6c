// SPDX-License-Identifier: GPL-3.0-or-later
// The player on the real audio library, end to end through its media
// controls: a station that sends its name and in-band titles plays, its
// title shows in the window and over MPRIS, and playerctl pauses it,
// resumes it from where it paused, stops it and quits the player; a file
// played to its end is Stopped, and Play plays it again. Its launcher gives
// it a session bus of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>

#include "bus_clients.h"
#include "api/tolvera.h"
#include "tolvera/testing/icy_station.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "window_harness.h"

namespace {

namespace tt = tolvera::testing;

constexpr std::size_t MetaInterval = 8192;

// The audio cut into MetaInterval-byte pieces, each followed by a block:
// the title after the first, empty ones (no change) after the rest, so
// that a station looping the body repeats the title once per loop.
std::string IcyBody(const std::string& audio, const std::string& title) {
  std::string body;
  for (std::size_t at = 0; at + MetaInterval <= audio.size(); at += MetaInterval) {
    body += audio.substr(at, MetaInterval);
    body += at == 0 ? tt::icy_block("StreamTitle='" + title + "';") : std::string(1, '\0');
  }
  return body;
}

QWORD Heard() { return TOLVERA_ChannelGetPosition(Channel, TOLVERA_POS_HEARD); }

TEST(RealMediaControls, PauseResumeStopAndQuitAStationWithTitles) {
  tt::WindowRecorder recorder;
  auto form = std::make_unique<TForm1>();
  ASSERT_TRUE(form->Initialised());
  ASSERT_NE(form->MediaControls(), nullptr);
  form->show();
  // The library's texts and pause come in the same step.
  if (!TOLVERA_ChannelPause(0) && BASS_ErrorGetCode() == BASS_ERROR_UNKNOWN)
    GTEST_SKIP() << "the library cannot pause yet";

  std::string audio = tt::read_fixture("tone880_44k1_stereo_64k.mp3");
  tt::LoopbackServer server;
  tt::Reply reply = tt::Reply::ok(IcyBody(audio, "Ana Bel - Hoy"), "audio/mpeg");
  reply.headers.push_back("icy-name: Radio Real");
  reply.headers.push_back("icy-metaint: " + std::to_string(MetaInterval));
  reply.loop = true;
  reply.burst = 64 * 1024;
  reply.bytes_per_second = 64000 / 8;
  server.set("/live", reply);
  QString address = QString::fromStdString(server.url("/live"));

  ASSERT_EQ(tt::Playerctl({QStringLiteral("open"), address}).exitCode, 0);
  EXPECT_EQ(form->Edit1->text(), address);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->NowPlayingLabel->Line() == QStringLiteral("Ana Bel - Hoy"); },
      20000))
      << form->NowPlayingLabel->Line().toStdString();
  EXPECT_EQ(tt::Playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                           QStringLiteral("{{xesam:title}}|{{xesam:artist}}")})
                .out,
            "Hoy|Ana Bel");
  HSTREAM stream = Channel;
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Heard() != QW_ERROR && Heard() > 0; }));

  ASSERT_EQ(tt::Playerctl({QStringLiteral("pause")}).exitCode, 0);
  EXPECT_EQ(tt::PlaybackStatus(), "Paused");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return TOLVERA_ChannelIsActive(stream) == TOLVERA_ACTIVE_PAUSED; }));
  // What is heard comes to a stand: the same across a round trip.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QWORD before = Heard();
    return tt::PlaybackStatus() == QStringLiteral("Paused") && Heard() == before;
  }));
  QWORD paused = Heard();

  ASSERT_EQ(tt::Playerctl({QStringLiteral("play")}).exitCode, 0);
  EXPECT_EQ(Channel, stream);  // the same stream, not a new request
  ASSERT_TRUE(QTest::qWaitFor([&] { return Heard() > paused; }, 10000));
  EXPECT_EQ(tt::PlaybackStatus(), "Playing");

  ASSERT_EQ(tt::Playerctl({QStringLiteral("stop")}).exitCode, 0);
  EXPECT_EQ(tt::PlaybackStatus(), "Stopped");
  EXPECT_EQ(Channel, 0u);
  EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));  // freed
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

  ASSERT_EQ(tt::Gdbus(QStringLiteral("org.mpris.MediaPlayer2.Quit")).exitCode, 0);
  EXPECT_FALSE(form->isVisible());
  form.reset();
  Channel = 0;
}

TEST(RealMediaControls, AFilePlayedToItsEndIsStoppedAndPlaysAgain) {
  auto form = std::make_unique<TForm1>();
  ASSERT_TRUE(form->Initialised());
  ASSERT_NE(form->MediaControls(), nullptr);
  form->show();
  tt::LoopbackServer server;
  // About three seconds of audio, with its length: a file, not a station.
  server.set("/song.mp3", tt::Reply::ok(tt::read_fixture("tone500_8k_mono_16k.mp3")));
  QString address = QString::fromStdString(server.url("/song.mp3"));
  tt::BusMonitor monitor;
  ASSERT_TRUE(monitor.Ready());

  ASSERT_EQ(tt::Playerctl({QStringLiteral("open"), address}).exitCode, 0);
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("<'Playing'>")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Channel != 0 && Heard() > 0; }, 10000));
  HSTREAM stream = Channel;
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("{'PlaybackStatus': <'Stopped'>}")));
  EXPECT_EQ(tt::PlaybackStatus(), "Stopped");
  // It has ended: the library may not have freed it yet.
  EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
  const int code = BASS_ErrorGetCode();
  EXPECT_TRUE(code == BASS_ERROR_ENDED || code == BASS_ERROR_HANDLE) << code;

  ASSERT_EQ(tt::Playerctl({QStringLiteral("play")}).exitCode, 0);
  EXPECT_TRUE(server.wait_for_requests(2, std::chrono::seconds(10)));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Channel != 0 && Channel != stream && Heard() > 0; }, 10000));
  EXPECT_EQ(tt::PlaybackStatus(), "Playing");
  form.reset();
  Channel = 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
