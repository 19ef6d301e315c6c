// SPDX-License-Identifier: GPL-3.0-or-later
// The player on the desktop's media controls, driven by real clients
// (playerctl, gdbus, gdbus monitor) against the window on the scripted
// stand-in of the audio library. Its launcher gives it a session bus of its
// own (dbus-run-session); the NoBus group runs apart, with a bus address
// that leads nowhere.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/AppIdentity.h"
#include "directory/StationList.h"
#include "bus_clients.h"
#include "fake_bass.h"
#include "window_harness.h"

namespace {

using fake_bass::Opening;
using fake_bass::Pass;
using tolvera::testing::BusMonitor;
using tolvera::testing::BusProperty;
using tolvera::testing::ClientRun;
using tolvera::testing::Gdbus;
using tolvera::testing::Playerctl;
using tolvera::testing::WindowRecorder;

const QString Done = QStringLiteral("缓冲完成，正在播放。");
const QString PausedCaption = QStringLiteral("已暂停");
const QString EndedCaption = QStringLiteral("电台已结束");
const QString BusName = QString::fromLatin1(kMprisBusName);
const QString DefaultAddress = QStringLiteral("https://lhttp.qtfm.cn/live/274/64k.mp3");

const QString Root = QStringLiteral("org.mpris.MediaPlayer2");
const QString Player = QStringLiteral("org.mpris.MediaPlayer2.Player");

Opening Endless() {
  Opening opening;
  opening.passes = {{1000, 1000, 1}};
  return opening;
}

Opening Named(const char* station) {
  Opening opening = Endless();
  opening.station = station;
  return opening;
}

// The library calls from the first one named on, without the reads of
// position and state that clients make whenever they like.
std::string Steps(const std::string& from) {
  std::string steps;
  std::istringstream trace(fake_bass::Trace(from));
  std::string word;
  while (trace >> word) {
    if (word == "Position" || word == "Active") continue;
    steps += (steps.empty() ? "" : " ") + word;
  }
  return steps;
}

class MediaControls : public ::testing::Test {
 protected:
  void Open(std::vector<Opening> openings = {Endless(), Endless()}) {
    fake_bass::Reset(true, std::move(openings));
    Channel = 0;
    form = std::make_unique<TForm1>();
    recorder.Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_NE(form->MediaControls(), nullptr);
  }

  void TearDown() override { form.reset(); }

  // Waits until the newest request plays, and gives its stream.
  HSTREAM Playing() {
    EXPECT_TRUE(recorder.WaitForLast(Done));
    EXPECT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
    return Channel;
  }

  QString Status() { return tolvera::testing::PlaybackStatus(); }

  WindowRecorder recorder;
  std::unique_ptr<TForm1> form;
};

struct PropertyCase {
  const char* interface;
  const char* name;
  const char* value;
};

void PrintTo(const PropertyCase& c, std::ostream* out) { *out << c.name; }

class PropertiesAtStart : public MediaControls,
                          public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(PropertiesAtStart, HaveTheirValueBeforeAnythingPlays) {
  const PropertyCase& c = GetParam();
  Open();
  EXPECT_EQ(BusProperty(QString::fromLatin1(c.interface), QString::fromLatin1(c.name)),
            QString::fromUtf8(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesAtStart,
    ::testing::Values(
        PropertyCase{"org.mpris.MediaPlayer2", "Identity", "<'Tolvera'>"},
        PropertyCase{"org.mpris.MediaPlayer2", "DesktopEntry",
                     "<'io.github.tolvera.Tolvera'>"},
        PropertyCase{"org.mpris.MediaPlayer2", "CanQuit", "<true>"},
        PropertyCase{"org.mpris.MediaPlayer2", "CanRaise", "<true>"},
        PropertyCase{"org.mpris.MediaPlayer2", "HasTrackList", "<false>"},
        PropertyCase{"org.mpris.MediaPlayer2", "SupportedUriSchemes",
                     "<['http', 'https']>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "PlaybackStatus",
                     "<'Stopped'>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "Metadata",
                     "<{'mpris:trackid': <objectpath "
                     "'/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "Volume", "<0.5>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "Position", "<int64 0>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "Rate", "<1.0>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "CanPlay", "<true>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "CanPause", "<true>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "CanControl", "<true>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "CanSeek", "<false>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "CanGoNext", "<false>"},
        PropertyCase{"org.mpris.MediaPlayer2.Player", "CanGoPrevious", "<false>"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MediaControls, CanPlayOnlyWithAnAddressInTheBox) {
  Open();
  form->Edit1->clear();
  EXPECT_EQ(BusProperty(Player, QStringLiteral("CanPlay")), "<false>");
  // playerctl refuses by itself; a client that calls anyway starts nothing.
  EXPECT_NE(Playerctl({QStringLiteral("play")}).exitCode, 0);
  EXPECT_EQ(Gdbus(Player + QStringLiteral(".Play")).exitCode, 0);
  tolvera::testing::DeliverQueuedEvents();
  EXPECT_TRUE(fake_bass::Opens().empty());
  form->Edit1->setText(QStringLiteral("http://127.0.0.1:1/a.mp3"));
  EXPECT_EQ(BusProperty(Player, QStringLiteral("CanPlay")), "<true>");
}

// Play with nothing played starts the box's address as a click does; Pause
// keeps the stream, and Play resumes that same stream; Stop frees it, and
// Play then starts the box's address anew.
TEST_F(MediaControls, PlayPauseResumeStopAndPlayAgain) {
  Open({Endless(), Endless()});
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM first = Playing();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(fake_bass::OpenedURLs(), std::vector<std::u16string>{DefaultAddress.toStdU16String()});
  EXPECT_EQ(Status(), "Playing");

  ASSERT_EQ(Playerctl({QStringLiteral("pause")}).exitCode, 0);
  EXPECT_EQ(Status(), "Paused");
  EXPECT_EQ(fake_bass::Paused(), std::vector<HSTREAM>{first});
  EXPECT_EQ(fake_bass::Live(), std::vector<HSTREAM>{first});

  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  EXPECT_EQ(Status(), "Playing");
  EXPECT_EQ(fake_bass::Playing(), std::vector<HSTREAM>{first});
  EXPECT_EQ(fake_bass::Opens().size(), 1u);  // resumed, not opened again
  EXPECT_EQ(Steps("Pause"), "Pause Play");

  ASSERT_EQ(Playerctl({QStringLiteral("play-pause")}).exitCode, 0);
  EXPECT_EQ(Status(), "Paused");
  ASSERT_EQ(Playerctl({QStringLiteral("play-pause")}).exitCode, 0);
  EXPECT_EQ(Status(), "Playing");

  ASSERT_EQ(Playerctl({QStringLiteral("stop")}).exitCode, 0);
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_TRUE(fake_bass::Live().empty());
  EXPECT_EQ(Channel, 0u);
  EXPECT_TRUE(Steps("Pause").ends_with("StreamFree:" + std::to_string(first)))
      << Steps("Pause");

  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM second = Playing();
  EXPECT_NE(second, first);
  EXPECT_EQ(fake_bass::OpenedURLs().size(), 2u);
  EXPECT_EQ(fake_bass::OpenedURLs().back(), DefaultAddress.toStdU16String());
  EXPECT_EQ(Status(), "Playing");
}

// A click on "play" while paused goes back to live: the box's address anew.
TEST_F(MediaControls, AClickAfterAPauseStartsLive) {
  Open({Endless(), Endless()});
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  HSTREAM first = Playing();
  ASSERT_EQ(Playerctl({QStringLiteral("pause")}).exitCode, 0);
  ASSERT_EQ(fake_bass::Paused(), std::vector<HSTREAM>{first});
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  HSTREAM second = Playing();
  EXPECT_NE(second, first);
  EXPECT_EQ(fake_bass::Live(), std::vector<HSTREAM>{second});
  EXPECT_EQ(fake_bass::Playing(), std::vector<HSTREAM>{second});
  EXPECT_EQ(Status(), "Playing");
}

// Paused while the stream still opens: the worker starts no playback, and
// Play lets it start.
TEST_F(MediaControls, APauseDuringTheOpenHoldsTheStart) {
  Opening slow = Endless();
  slow.delay = std::chrono::milliseconds(20000);
  Open({slow});
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::Opens().size() == 1; }));
  ASSERT_EQ(Playerctl({QStringLiteral("pause")}).exitCode, 0);
  EXPECT_EQ(Status(), "Paused");
  fake_bass::ReleaseOpens();
  ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
  tolvera::testing::DeliverQueuedEvents();
  EXPECT_EQ(recorder.events.last(), PausedCaption) << "the caption says it plays";
  EXPECT_TRUE(fake_bass::Playing().empty());
  EXPECT_EQ(Status(), "Paused");
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  EXPECT_TRUE(recorder.WaitForLast(Done));
  EXPECT_EQ(fake_bass::Playing(), std::vector<HSTREAM>{Channel.load()});
  EXPECT_EQ(fake_bass::Opens().size(), 1u);
}

// A stream that refuses to pause plays on, and says so: the status stays
// Playing, and Play does not start the station anew.
TEST_F(MediaControls, AStreamThatRefusesToPauseStaysPlaying) {
  Opening stubborn = Endless();
  stubborn.pauseError = BASS_ERROR_UNKNOWN;
  Open({stubborn});
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM stream = Playing();
  ASSERT_EQ(Playerctl({QStringLiteral("pause")}).exitCode, 0);
  EXPECT_EQ(Steps("Pause"), "Pause");
  EXPECT_EQ(Status(), "Playing");
  EXPECT_EQ(fake_bass::Playing(), std::vector<HSTREAM>{stream});
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  EXPECT_EQ(fake_bass::Opens().size(), 1u);
  EXPECT_EQ(Steps("Pause"), "Pause");
}

// A stream that ends by itself (its download ended, then it played out
// what it held and the library freed it) is Stopped for the media
// controls, announced, and the window's caption says so. Until it has played out
// it is still Playing. Play and PlayPause then start the box's address
// anew, as a click does.
class EndedByItself : public MediaControls,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(EndedByItself, IsStoppedAndPlaysAgainFromTheAddress) {
  Open({Endless(), Endless()});
  BusMonitor monitor;
  ASSERT_TRUE(monitor.Ready());
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM first = Playing();
  ASSERT_NE(first, 0u);
  auto looks = [first] {
    std::size_t count = 0;
    for (const fake_bass::Call& call : fake_bass::Calls())
      count += call.name == "Active" && call.argument == first;
    return count;
  };
  EXPECT_EQ(looks(), 0u);  // a station whose download goes on is not watched

  fake_bass::Callback()(nullptr, 0, fake_bass::Opens().back().user);
  ASSERT_TRUE(QTest::qWaitFor([&] { return looks() > 0; }));
  EXPECT_EQ(Status(), "Playing");  // it still plays what it holds
  monitor.Take();

  fake_bass::EndOnItsOwn(first);
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("{'PlaybackStatus': <'Stopped'>}")));
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_EQ(recorder.events.last(), EndedCaption);
  std::size_t looked = looks();
  tolvera::testing::DeliverQueuedEvents();

  ASSERT_EQ(Playerctl({QString::fromLatin1(GetParam())}).exitCode, 0);
  HSTREAM second = Playing();
  EXPECT_NE(second, first);
  EXPECT_EQ(fake_bass::OpenedURLs(),
            std::vector<std::u16string>(2, DefaultAddress.toStdU16String()));
  EXPECT_EQ(Status(), "Playing");
  EXPECT_EQ(looks(), looked);  // the watch ended with the stream
}

INSTANTIATE_TEST_SUITE_P(Cases, EndedByItself,
                         ::testing::Values("play", "play-pause"),
                         [](const auto& test) {
                           return std::string(test.param) == "play" ? "Play" : "PlayPause";
                         });

TEST_F(MediaControls, VolumeIsTheStreamsAndStaysForTheNextStation) {
  Open({Endless(), Endless()});
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM first = Playing();
  EXPECT_EQ(fake_bass::VolumeOf(first), 0.5f);
  ASSERT_EQ(Playerctl({QStringLiteral("volume"), QStringLiteral("0.25")}).exitCode, 0);
  EXPECT_EQ(fake_bass::VolumeOf(first), 0.25f);
  EXPECT_EQ(BusProperty(Player, QStringLiteral("Volume")), "<0.25>");
  // Beyond the range: clamped.
  ASSERT_EQ(Playerctl({QStringLiteral("volume"), QStringLiteral("1.5")}).exitCode, 0);
  EXPECT_EQ(fake_bass::VolumeOf(first), 1.0f);
  ASSERT_EQ(Playerctl({QStringLiteral("volume"), QStringLiteral("0.3")}).exitCode, 0);
  // The double nearest 0.3, as gdbus prints it, not the float's 0.30000001...
  EXPECT_EQ(BusProperty(Player, QStringLiteral("Volume")), "<0.29999999999999999>");
  form->OpenAddress(QStringLiteral("http://127.0.0.1:1/next.mp3"));
  HSTREAM second = Playing();
  EXPECT_EQ(fake_bass::VolumeOf(second), 0.3f);
}

struct UriCase {
  const char* uri;
  bool plays;
};

void PrintTo(const UriCase& c, std::ostream* out) { *out << c.uri; }

class OpenUri : public MediaControls,
                public ::testing::WithParamInterface<UriCase> {};

TEST_P(OpenUri, PlaysHttpAndHttpsOnly) {
  const UriCase& c = GetParam();
  Open();
  QString uri = QString::fromUtf8(c.uri);
  ClientRun run = Gdbus(Player + QStringLiteral(".OpenUri"), {uri});
  if (c.plays) {
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::Opens().size() == 1; }));
    EXPECT_EQ(fake_bass::OpenedURLs().back(), uri.toStdU16String());
    EXPECT_EQ(form->Edit1->text(), uri);
  } else {
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.error.contains(QStringLiteral("InvalidArgs"))) << run.error.toStdString();
    tolvera::testing::DeliverQueuedEvents();
    EXPECT_TRUE(fake_bass::Opens().empty());
    EXPECT_EQ(form->Edit1->text(), DefaultAddress);
    EXPECT_EQ(Status(), "Stopped");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenUri,
    ::testing::Values(UriCase{"http://127.0.0.1:1/a.mp3", true},
                      UriCase{"https://127.0.0.1:1/b.pls", true},
                      UriCase{"file:///etc/hostname", false},
                      UriCase{"ftp://127.0.0.1/a.mp3", false},
                      UriCase{"http://", false},
                      UriCase{"not an address", false}));

TEST_F(MediaControls, PlayerctlOpensAnAddress) {
  Open();
  ASSERT_EQ(Playerctl({QStringLiteral("open"), QStringLiteral("http://127.0.0.1:1/c.mp3")}).exitCode, 0);
  Playing();
  EXPECT_EQ(form->Edit1->text(), "http://127.0.0.1:1/c.mp3");
  EXPECT_EQ(fake_bass::OpenedURLs().back(), u"http://127.0.0.1:1/c.mp3");
}

// The song and the station, as clients read them: the title split from
// its artist, the station's name standing in where there is none, a new
// track id for each song, and no length.
TEST_F(MediaControls, MetadataFollowsWhatIsHeard) {
  Open({Named("Radio Uno")});
  form->OpenAddress(QStringLiteral("http://127.0.0.1:1/uno.mp3"));
  HSTREAM stream = Playing();
  const QStringList format = {
      QStringLiteral("metadata"), QStringLiteral("--format"),
      QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|"
                     "{{xesam:url}}|{{mpris:length}}")};
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->Model().Heard().station == QStringLiteral("Radio Uno"); }));
  QStringList before = Playerctl(format).out.split(u'|');
  ASSERT_EQ(before.size(), 5);
  EXPECT_EQ(before.mid(1), QStringList({"Radio Uno", "Radio Uno",
                                        "http://127.0.0.1:1/uno.mp3", ""}));

  ASSERT_TRUE(fake_bass::SendTexts(stream, {"Ana Bel - Hoy, sí", "", "Radio Uno"}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !form->Model().Heard().title.isEmpty(); }));
  QStringList song = Playerctl(format).out.split(u'|');
  ASSERT_EQ(song.size(), 5);
  EXPECT_EQ(song.mid(1), QStringList({"Hoy, sí", "Ana Bel",
                                      "http://127.0.0.1:1/uno.mp3", ""}));
  EXPECT_TRUE(song[0].startsWith(QStringLiteral("'/"))) << song[0].toStdString();
  EXPECT_NE(song[0], before[0]);

  ASSERT_TRUE(fake_bass::SendTexts(stream, {"Sin artista", "", "Radio Uno"}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->Model().Heard().title == QStringLiteral("Sin artista"); }));
  QStringList next = Playerctl(format).out.split(u'|');
  ASSERT_EQ(next.size(), 5);
  EXPECT_EQ(next.mid(1, 2), QStringList({"Sin artista", "Radio Uno"}));
  EXPECT_NE(next[0], song[0]);
  EXPECT_EQ(BusProperty(Player, QStringLiteral("Metadata")).count(QStringLiteral("xesam:artist': <['Radio Uno']>")), 1);
}

// The station's name from each of its sources, as clients read it while
// no song is heard: the album, and the title and artist it stands in for.
enum class Listed { No, FromTheDirectory };

struct StationNameCase {
  const char* name;
  Listed listed;  // a favourite the directory named before
  const char* icyName;
  const char* playlist;
  const char* shown;  // null: the address
};

void PrintTo(const StationNameCase& c, std::ostream* out) { *out << c.name; }

// The listener's stations in a folder of the case's own.
class StationNames : public MediaControls,
                     public ::testing::WithParamInterface<StationNameCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }
  void TearDown() override {
    MediaControls::TearDown();
    qputenv("XDG_DATA_HOME", dataHome);
  }

  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  QTemporaryDir data;
};

TEST_P(StationNames, AreTheAlbumAndStandInForTheSong) {
  const StationNameCase& c = GetParam();
  const QString address = QStringLiteral("http://127.0.0.1:1/uno.mp3");
  if (c.listed == Listed::FromTheDirectory) {
    StationList stations{StationStore()};
    stations.ToggleFavourite({QStringLiteral("Dir FM"), address, QStringLiteral("b2c3")});
  }
  Opening opening = Endless();
  opening.station = c.icyName;
  opening.playlist = c.playlist;
  Open({opening});
  form->OpenAddress(address);
  Playing();
  const QString shown = c.shown ? QString::fromUtf8(c.shown) : address;
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Model().Name().text == shown; }))
      << form->Model().Name().text.toStdString();
  const QStringList format = {QStringLiteral("metadata"), QStringLiteral("--format"),
                              QStringLiteral("{{xesam:album}}|{{xesam:title}}|{{xesam:artist}}")};
  EXPECT_EQ(Playerctl(format).out.trimmed(), QStringList({shown, shown, shown}).join(u'|'));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StationNames,
    ::testing::Values(
        StationNameCase{"Directory", Listed::FromTheDirectory, "Own FM", "Lista", "Dir FM"},
        StationNameCase{"IcyName", Listed::No, "Own FM", "Lista", "Own FM"},
        StationNameCase{"Playlist", Listed::No, "", "Lista FM", "Lista FM"},
        StationNameCase{"AddressOnly", Listed::No, "", "", nullptr},
        StationNameCase{"HostileIcyName", Listed::No, "<b>Radio</b>\x07 &amp; Co", "",
                        "<b>Radio</b> &amp; Co"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MediaControls, RaiseShowsTheWindowAndQuitClosesIt) {
  Open();
  form->hide();
  ASSERT_EQ(Gdbus(Root + QStringLiteral(".Raise")).exitCode, 0);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  Playing();
  ASSERT_EQ(Gdbus(Root + QStringLiteral(".Quit")).exitCode, 0);
  EXPECT_FALSE(form->isVisible());
}

// Each change goes out as one PropertiesChanged of the player interface,
// everything that one event changed in the same signal, and none is ever
// sent for Position.
TEST_F(MediaControls, PropertiesChangedComesOncePerEvent) {
  Open({Named("Radio Dos"), Endless()});
  BusMonitor monitor;
  ASSERT_TRUE(monitor.Ready());

  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM stream = Playing();
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("Radio Dos")));
  tolvera::testing::DeliverQueuedEvents();
  QStringList started = monitor.Take();
  ASSERT_FALSE(started.isEmpty());
  // The click's own signal names the new track and its status together.
  EXPECT_TRUE(started[0].contains(QStringLiteral("'PlaybackStatus': <'Playing'>")) &&
              started[0].contains(QStringLiteral("mpris:trackid")))
      << started.join('\n').toStdString();

  ASSERT_EQ(Playerctl({QStringLiteral("pause")}).exitCode, 0);
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("<'Paused'>")));
  ASSERT_TRUE(fake_bass::SendTexts(stream, {"A - B", "", "Radio Dos"}));
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("'xesam:title': <'B'>")));
  ASSERT_EQ(Playerctl({QStringLiteral("volume"), QStringLiteral("0.75")}).exitCode, 0);
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("'Volume': <0.75>")));
  ClientRun stop = Playerctl({QStringLiteral("stop")});
  ASSERT_EQ(stop.exitCode, 0) << stop.error.toStdString();
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("<'Stopped'>")));
  form->Edit1->clear();
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("'CanPlay': <false>")));
  QStringList changes = monitor.Take();
  ASSERT_EQ(changes.size(), 5) << changes.join('\n').toStdString();
  for (const QString& change : changes) {
    EXPECT_TRUE(change.contains(QStringLiteral("('org.mpris.MediaPlayer2.Player', {")))
        << change.toStdString();
  }
  EXPECT_TRUE(changes[0].contains(QStringLiteral("{'PlaybackStatus': <'Paused'>}")));
  EXPECT_TRUE(changes[1].contains(QStringLiteral("{'Metadata': <{")));
  EXPECT_TRUE(changes[2].contains(QStringLiteral("{'Volume': <0.75>}")));
  EXPECT_TRUE(changes[3].contains(QStringLiteral("{'PlaybackStatus': <'Stopped'>}")));
  EXPECT_TRUE(changes[4].contains(QStringLiteral("{'CanPlay': <false>}")));

  fake_bass::SetHeard(stream, 44100);
  EXPECT_EQ(BusProperty(Player, QStringLiteral("Position")), "<int64 0>");  // freed

  // One call that fills the box and starts it: one signal for all of it.
  ASSERT_EQ(Gdbus(Player + QStringLiteral(".OpenUri"),
                  {QStringLiteral("http://127.0.0.1:1/tres.mp3")})
                .exitCode,
            0);
  ASSERT_TRUE(monitor.WaitFor(QStringLiteral("'CanPlay': <true>")));
  QStringList opened = monitor.Take();
  ASSERT_EQ(opened.size(), 1) << opened.join('\n').toStdString();
  EXPECT_TRUE(opened[0].contains(QStringLiteral("'PlaybackStatus': <'Playing'>")) &&
              opened[0].contains(QStringLiteral("tres.mp3")))
      << opened[0].toStdString();
  EXPECT_TRUE(monitor.Matching(QStringLiteral("Position")).isEmpty());
}

TEST_F(MediaControls, PositionIsWhatHasBeenHeard) {
  Open();
  ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
  HSTREAM stream = Playing();
  fake_bass::SetHeard(stream, 3 * 44100 / 2);
  EXPECT_EQ(BusProperty(Player, QStringLiteral("Position")), "<int64 1500000>");
}

// Without a session bus the player runs as before, without media controls.
TEST(NoBus, ThePlayerRunsWithoutMediaControls) {
  fake_bass::Reset(true, {Endless()});
  Channel = 0;
  WindowRecorder recorder;
  TForm1 form;
  recorder.Watch(&form);
  ASSERT_TRUE(form.Initialised());
  EXPECT_EQ(form.MediaControls(), nullptr);
  form.show();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_TRUE(recorder.WaitForLast(Done));
}

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
