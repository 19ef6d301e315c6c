// SPDX-License-Identifier: GPL-3.0-or-later
// The player model: what it says through a request's life, with the window
// and its workers on the scripted stand-in of the audio library, and its
// own rules for reports that come too late and for presentation holds.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "fake_bass.h"
#include "window_harness.h"

namespace {

using fake_bass::Opening;
using fake_bass::Pass;
using tolvera::testing::WindowRecorder;
using Phase = PlayerModel::Phase;
using Playback = PlayerModel::Playback;
using FailedAt = PlayerModel::FailedAt;

// Longer than any test waits: an open that only BASS_Free or ReleaseOpens
// ends.
constexpr std::chrono::milliseconds Hangs{20000};
constexpr QWORD Gone = QW_ERROR;

std::string Describe(const PlayerModel::State& state) {
  std::string request = " #" + std::to_string(state.request);
  std::string playback =
      state.playback == Playback::Started ? " started" : " not started";
  switch (state.phase) {
    case Phase::Idle:
      return "Idle";
    case Phase::Opening:
      return "Opening" + request;
    case Phase::Buffering:
      return "Buffering" + request + " " + std::to_string(state.percent) +
             "%" + playback;
    case Phase::Playing:
      return "Playing" + request;
    case Phase::Failed:
      return "Failed" + request + " code " + std::to_string(state.errorCode) +
             (state.failedAt == FailedAt::Open ? " at open" : " in stream") +
             playback;
  }
  return "?";
}

Opening Stream(std::vector<Pass> passes, BOOL play = TRUE) {
  Opening opening;
  opening.passes = std::move(passes);
  opening.play = play;
  return opening;
}

Opening Hanging(Opening opening) {
  opening.delay = Hangs;
  return opening;
}

Opening FailingWith(int code) {
  Opening opening;
  opening.error = code;
  return opening;
}

// A run of clicks: every click but the last is superseded by the next one
// while its open hangs, and the hanging opens return only once the last
// request has ended.
struct SequenceCase {
  const char* name;
  std::vector<Opening> openings;  // in the order the opens are called
  int clicks;
  std::vector<std::string> states;  // every state the model announced
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class ModelSequence : public ::testing::TestWithParam<SequenceCase> {
 protected:
  void TearDown() override { form.reset(); }

  std::unique_ptr<WindowRecorder> recorder;
  std::unique_ptr<TForm1> form;
};

TEST_P(ModelSequence, TellsWhatTheRequestDid) {
  const SequenceCase& c = GetParam();
  fake_bass::Reset(true, c.openings);
  Channel = 0;
  recorder = std::make_unique<WindowRecorder>();
  form = std::make_unique<TForm1>();
  ASSERT_TRUE(form->Initialised());
  PlayerModel& model = form->Model();
  EXPECT_EQ(Describe(model.Current()), "Idle");
  EXPECT_EQ(model.Volume(), 0.5f);
  std::vector<std::string> seen;
  QObject::connect(&model, &PlayerModel::stateChanged,
                   [&seen](const PlayerModel::State& state) {
                     seen.push_back(Describe(state));
                   });

  QString url;
  for (int i = 1; i <= c.clicks; ++i) {
    url = QStringLiteral("http://127.0.0.1:1/%1.mp3").arg(i);
    form->PlayURL(url);
    EXPECT_EQ(model.Address(), url);
    if (i == c.clicks) break;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      std::vector<std::u16string> urls = fake_bass::OpenedURLs();
      return !urls.empty() && urls.back() == url.toStdU16String();
    }));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] {
    Phase phase = model.Current().phase;
    return phase == Phase::Playing || phase == Phase::Failed;
  }));
  fake_bass::ReleaseOpens();
  ASSERT_TRUE(QTest::qWaitFor([] {
    for (const fake_bass::Open& open : fake_bass::Opens())
      if (!open.returned) return false;
    return true;
  }));
  ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
  tolvera::testing::DeliverQueuedEvents();
  EXPECT_EQ(seen, c.states);
  EXPECT_EQ(model.Address(), url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelSequence,
    ::testing::Values(
        SequenceCase{"AFileBuffersThenPlays",
                     {Stream({{1000, 100, 1}, {1000, 110, 1}, {1000, 1000, 1}})},
                     1,
                     {"Opening #1", "Buffering #1 10% not started",
                      "Buffering #1 11% started", "Buffering #1 100% started",
                      "Playing #1"}},
        SequenceCase{"AStationThatClosesEarlyPlaysWhatArrived",
                     {Stream({{1000, 50, 0}})},
                     1,
                     {"Opening #1", "Buffering #1 5% not started", "Playing #1"}},
        SequenceCase{"AFailedOpen",
                     {FailingWith(BASS_ERROR_CONNECT)},
                     1,
                     {"Opening #1", "Failed #1 code 11 at open not started"}},
        SequenceCase{"AStreamThatRefusesToPlay",
                     {Stream({{1000, 50, 0}}, FALSE)},
                     1,
                     {"Opening #1", "Buffering #1 5% not started",
                      "Failed #1 code 19 in stream not started"}},
        SequenceCase{"AStreamThatVanishesAfterPlaybackStarted",
                     {Stream({{1000, 200, 1}, {Gone, 0, 1}})},
                     1,
                     {"Opening #1", "Buffering #1 20% started",
                      "Failed #1 code 5 in stream started"}},
        SequenceCase{"ASupersededOpenThatReturnsAStream",
                     {Hanging(Stream({{1000, 1000, 1}})), Stream({{1000, 1000, 1}})},
                     2,
                     {"Opening #1", "Opening #2", "Buffering #2 100% started",
                      "Playing #2"}},
        SequenceCase{"ASupersededOpenThatFails",
                     {Hanging(FailingWith(BASS_ERROR_TIMEOUT)), Stream({{1000, 1000, 1}})},
                     2,
                     {"Opening #1", "Opening #2", "Buffering #2 100% started",
                      "Playing #2"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Reports that name another request, or come after their request ended,
// change nothing and announce nothing.
TEST(PlayerModelRules, OnlyTheCurrentUnfinishedRequestIsHeard) {
  PlayerModel model(0.5f);
  QSignalSpy changes(&model, &PlayerModel::stateChanged);
  model.BeginRequest(2, QStringLiteral("http://b/"));
  model.BeginRequest(1, QStringLiteral("http://a/"));  // older: ignored
  model.ReportBuffering(1, 50, Playback::Started);
  model.ReportPlaying(3);
  EXPECT_EQ(Describe(model.Current()), "Opening #2");
  EXPECT_EQ(model.Address(), "http://b/");

  model.ReportBuffering(2, 20, Playback::Started);
  model.ReportBuffering(2, 20, Playback::Started);  // the same: no signal
  model.ReportFailure(2, BASS_ERROR_HANDLE, FailedAt::Stream, Playback::Started);
  model.ReportPlaying(2);  // failed stays failed
  model.ReportBuffering(2, 30, Playback::Started);
  EXPECT_EQ(Describe(model.Current()), "Failed #2 code 5 in stream started");
  EXPECT_EQ(changes.count(), 3);  // opening, buffering, failed

  model.BeginRequest(3, QStringLiteral("http://c/"));
  model.ReportPlaying(3);
  model.ReportFailure(3, BASS_ERROR_NET, FailedAt::Stream, Playback::Started);
  EXPECT_EQ(Describe(model.Current()), "Playing #3");  // playing ends it too
}

TEST(PlayerModelRules, VolumeIsClampedAndAnnouncedOnChange) {
  PlayerModel model(2.0f);
  EXPECT_EQ(model.Volume(), 1.0f);
  QSignalSpy changes(&model, &PlayerModel::volumeChanged);
  model.SetVolume(1.0f);
  model.SetVolume(-1.0f);
  model.SetVolume(0.25f);
  EXPECT_EQ(model.Volume(), 0.25f);
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes[0][0].toFloat(), 0.0f);
}

// A view's hold delays WhenPresented until it is released; a new request
// drops the holds of the one before, and a late release of such a hold
// releases nothing of the new request's.
TEST(PlayerModelRules, PresentationWaitsForTheCurrentRequestsHolds) {
  PlayerModel model(0.5f);
  std::vector<std::string> presented;
  model.BeginRequest(1, QStringLiteral("http://a/"));
  model.WhenPresented([&] { presented.push_back("free"); });
  std::uint64_t first = model.HoldPresentation();
  model.WhenPresented([&] { presented.push_back("after the box"); });
  EXPECT_EQ(presented, std::vector<std::string>{"free"});
  model.ReleasePresentation(first);
  EXPECT_EQ(presented, (std::vector<std::string>{"free", "after the box"}));

  std::uint64_t stale = model.HoldPresentation();
  model.WhenPresented([&] { presented.push_back("superseded"); });
  model.BeginRequest(2, QStringLiteral("http://b/"));
  EXPECT_EQ(presented.back(), "superseded");
  std::uint64_t current = model.HoldPresentation();
  model.WhenPresented([&] { presented.push_back("second box"); });
  model.ReleasePresentation(stale);
  EXPECT_EQ(presented.back(), "superseded");
  model.ReleasePresentation(current);
  EXPECT_EQ(presented.back(), "second box");
}

// Texts heard belong to the current request: others are dropped, a new
// request empties them and starts Running, and the song number grows with
// each request and each new title but not with a station text alone.
TEST(PlayerModelRules, TextsAndTransportBelongToTheCurrentRequest) {
  PlayerModel model(0.5f);
  QSignalSpy heard(&model, &PlayerModel::heardChanged);
  model.ReportHeard(0, {QStringLiteral("Nobody's"), {}, {}});
  model.SetTransport(PlayerModel::Transport::Paused);  // nothing to pause
  EXPECT_EQ(model.CurrentTransport(), PlayerModel::Transport::Running);
  EXPECT_EQ(heard.count(), 0);

  model.BeginRequest(1, QStringLiteral("http://a/"));
  std::uint64_t first = model.Song();
  model.ReportHeard(1, {{}, {}, QStringLiteral("Radio")});
  EXPECT_EQ(model.Song(), first);  // the station alone is no new song
  model.ReportHeard(1, {QStringLiteral("A - B"), {}, QStringLiteral("Radio")});
  model.ReportHeard(1, {QStringLiteral("A - B"), {}, QStringLiteral("Radio")});
  EXPECT_EQ(model.Song(), first + 1);
  model.ReportHeard(1, {QStringLiteral("A - B"), {}, QStringLiteral("Радио")});
  EXPECT_EQ(model.Song(), first + 1);  // decoded anew: the same song
  EXPECT_EQ(model.Heard().station, QStringLiteral("Радио"));
  model.SetTransport(PlayerModel::Transport::Paused);

  model.BeginRequest(2, QStringLiteral("http://b/"));
  EXPECT_EQ(model.Heard(), NowPlaying{});
  EXPECT_EQ(model.CurrentTransport(), PlayerModel::Transport::Running);
  EXPECT_GT(model.Song(), first + 1);
  model.ReportHeard(1, {QStringLiteral("Late"), {}, {}});  // superseded
  EXPECT_EQ(model.Heard(), NowPlaying{});
  model.SetTransport(PlayerModel::Transport::Stopped);
  model.ReportHeard(2, {QStringLiteral("After the stop"), {}, {}});
  EXPECT_EQ(model.Heard(), NowPlaying{});
  EXPECT_EQ(Describe(model.Current()), "Opening #2");  // the phase stays
}

// A stream that ends by itself stops only the request that played it, and
// only while it runs: a paused one has not ended, and a request that never
// played or failed has nothing to stop.
struct EndCase {
  const char* name;
  Phase phase;  // what request 2 reached
  PlayerModel::Transport transport;
  std::uint64_t ended;  // the request whose stream ended
  PlayerModel::Transport after;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class StreamEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamEnd, StopsOnlyThePlayingRequest) {
  const EndCase& c = GetParam();
  PlayerModel model(0.5f);
  model.BeginRequest(1, QStringLiteral("http://a/"));
  model.ReportPlaying(1);
  model.BeginRequest(2, QStringLiteral("http://b/"));
  if (c.phase == Phase::Buffering)
    model.ReportBuffering(2, 50, Playback::Started);
  if (c.phase == Phase::Playing) model.ReportPlaying(2);
  if (c.phase == Phase::Failed)
    model.ReportFailure(2, BASS_ERROR_NET, FailedAt::Stream, Playback::Started);
  model.SetTransport(c.transport);
  QSignalSpy transport(&model, &PlayerModel::transportChanged);
  model.ReportEnded(c.ended);
  EXPECT_EQ(model.CurrentTransport(), c.after);
  EXPECT_EQ(transport.count(), c.after == c.transport ? 0 : 1);
  EXPECT_EQ(model.Current().phase, c.phase);
  // Only a stream that ended stops as ended; the listener's stop is his.
  EXPECT_EQ(model.CurrentStopCause(), c.after != c.transport ? PlayerModel::StopCause::Ended
                                                             : PlayerModel::StopCause::Listener);
}

// What the stream waits for belongs to the current request, a report
// older (by the library's count) than the model's is dropped, and a new
// request waits for nothing.
TEST(PlayerModelRules, WaitingIsTheCurrentRequestsNewest) {
  PlayerModel model(0.5f);
  QSignalSpy waiting(&model, &PlayerModel::waitingChanged);
  model.BeginRequest(1, QStringLiteral("http://a/"));
  model.ReportPlaying(1);
  model.ReportWaiting(1, {.percent = 40, .reconnectAttempt = 0, .changes = 5});
  model.ReportWaiting(1, {.percent = 20, .reconnectAttempt = 0, .changes = 4});  // older
  model.ReportWaiting(2, {.percent = 100, .reconnectAttempt = 3, .changes = 9});  // not current
  EXPECT_EQ(model.CurrentWaiting().percent, 40u);
  EXPECT_EQ(model.CurrentWaiting().reconnectAttempt, 0);
  model.ReportWaiting(1, {.percent = 100, .reconnectAttempt = 2, .changes = 6});
  EXPECT_EQ(model.CurrentWaiting().reconnectAttempt, 2);
  EXPECT_EQ(waiting.count(), 2);
  model.BeginRequest(2, QStringLiteral("http://b/"));
  EXPECT_EQ(model.CurrentWaiting(), PlayerModel::Waiting{});
  EXPECT_EQ(waiting.count(), 3);
}

using Transport = PlayerModel::Transport;

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamEnd,
    ::testing::Values(
        EndCase{"Playing", Phase::Playing, Transport::Running, 2, Transport::Stopped},
        EndCase{"Superseded", Phase::Playing, Transport::Running, 1, Transport::Running},
        EndCase{"Paused", Phase::Playing, Transport::Paused, 2, Transport::Paused},
        EndCase{"StillBuffering", Phase::Buffering, Transport::Running, 2,
                Transport::Running},
        EndCase{"Failed", Phase::Failed, Transport::Running, 2, Transport::Running},
        EndCase{"AlreadyStopped", Phase::Playing, Transport::Stopped, 2,
                Transport::Stopped}),
    [](const auto& test) { return std::string(test.param.name); });

// How a song is shown: the window's line, and the title and artists the
// media controls give.
struct SongCase {
  const char* name;
  NowPlaying texts;
  QString line;
  SongParts parts;
};

void PrintTo(const SongCase& c, std::ostream* out) { *out << c.name; }

class SongPresentation : public ::testing::TestWithParam<SongCase> {};

TEST_P(SongPresentation, SplitsArtistAndTitle) {
  const SongCase& c = GetParam();
  EXPECT_EQ(LineOf(c.texts, c.texts.station), c.line);
  EXPECT_EQ(PartsOf(c.texts, c.texts.station), c.parts);
}

// The station's name: the strongest source known wins, and what a station
// sends is cleaned to one bounded line of plain text.
struct NameCase {
  const char* name;
  QString directory;  // ReportDirectoryName, unless empty
  NowPlaying heard;
  PlayerModel::StationName expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class StationNaming : public ::testing::TestWithParam<NameCase> {};

const QString Address = QStringLiteral("http://127.0.0.1:1/uno.mp3");

TEST_P(StationNaming, TakesTheStrongestSource) {
  const NameCase& c = GetParam();
  PlayerModel model(0.5f);
  model.BeginRequest(1, Address);
  if (!c.directory.isEmpty()) model.ReportDirectoryName(1, c.directory);
  model.ReportHeard(1, c.heard);
  EXPECT_EQ(model.Name().text, c.expected.text);
  EXPECT_EQ(model.Name().source, c.expected.source);
}

using Source = PlayerModel::NameSource;
const QString Long = QString(200, u'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, StationNaming,
    ::testing::Values(
        NameCase{"AddressOnly", {}, {}, {Address, Source::Address}},
        NameCase{"Playlist", {}, {{}, {}, {}, QStringLiteral("Lista FM")},
                 {QStringLiteral("Lista FM"), Source::Playlist}},
        NameCase{"IcyNameOverPlaylist", {},
                 {QStringLiteral("A - B"), {}, QStringLiteral("Icy FM"), QStringLiteral("Lista FM")},
                 {QStringLiteral("Icy FM"), Source::Station}},
        NameCase{"DirectoryOverAll", QStringLiteral("Dir FM"),
                 {{}, {}, QStringLiteral("Icy FM"), QStringLiteral("Lista FM")},
                 {QStringLiteral("Dir FM"), Source::Directory}},
        NameCase{"BlankIcyNameNamesNothing", {}, {{}, {}, QStringLiteral(" \t\x07 "), {}},
                 {Address, Source::Address}},
        NameCase{"MarkupStaysTextControlsGo", {},
                 {{}, {}, QStringLiteral("<b>Radio</b>\x07 &amp;\r\nCo\x1b\u0085"), {}},
                 {QStringLiteral("<b>Radio</b> &amp; Co"), Source::Station}},
        NameCase{"LongNameIsCut", {}, {{}, {}, Long, {}},
                 {QString(PlayerModel::MaxNameLength, u'x') + QChar(0x2026), Source::Station}},
        NameCase{"CutKeepsWholeCharacters", {},
                 {{}, {}, QString(PlayerModel::MaxNameLength - 1, u'x') + QStringLiteral("😀😀"), {}},
                 {QString(PlayerModel::MaxNameLength - 1, u'x') + QChar(0x2026), Source::Station}}),
    [](const auto& test) { return std::string(test.param.name); });

// A new request starts from its address, and says so before its state; a
// directory name for another request changes nothing.
TEST(PlayerModelRules, TheNameBelongsToTheCurrentRequest) {
  PlayerModel model(0.5f);
  std::vector<std::string> order;
  QObject::connect(&model, &PlayerModel::stationNameChanged,
                   [&](const PlayerModel::StationName& name) { order.push_back(name.text.toStdString()); });
  QObject::connect(&model, &PlayerModel::stateChanged,
                   [&](const PlayerModel::State&) { order.push_back("state"); });
  model.BeginRequest(1, QStringLiteral("http://a/"));
  model.ReportDirectoryName(1, QStringLiteral("A FM"));
  model.ReportHeard(1, {{}, {}, QStringLiteral("Own A")});
  model.BeginRequest(2, QStringLiteral("http://b/"));
  model.ReportDirectoryName(1, QStringLiteral("Late"));
  EXPECT_EQ(order, (std::vector<std::string>{"http://a/", "state", "A FM", "http://b/", "state"}));
  EXPECT_EQ(model.Name(), (PlayerModel::StationName{QStringLiteral("http://b/"), Source::Address}));
}

const QString Station = QStringLiteral("Radio Uno");

INSTANTIATE_TEST_SUITE_P(
    Cases, SongPresentation,
    ::testing::Values(
        SongCase{"Nothing", {}, {}, {}},
        SongCase{"StationOnly", {{}, {}, Station}, Station, {Station, {Station}}},
        SongCase{"ArtistDashTitle",
                 {QStringLiteral("Ana Bel - Hoy - En vivo"), {}, Station},
                 QStringLiteral("Ana Bel - Hoy - En vivo"),
                 {QStringLiteral("Hoy - En vivo"), {QStringLiteral("Ana Bel")}}},
        SongCase{"TitleWithoutArtist", {QStringLiteral("Jingle"), {}, Station},
                 QStringLiteral("Jingle"), {QStringLiteral("Jingle"), {Station}}},
        SongCase{"DashAtAnEdgeSplitsNothing",
                 {QStringLiteral(" - Intro"), {}, {}}, QStringLiteral(" - Intro"),
                 {QStringLiteral(" - Intro"), {}}},
        SongCase{"OggArtistApart",
                 {QStringLiteral("Hoy"), QStringLiteral("Ana Bel"), Station},
                 QStringLiteral("Ana Bel - Hoy"),
                 {QStringLiteral("Hoy"), {QStringLiteral("Ana Bel")}}},
        SongCase{"ArtistWithoutTitle", {{}, QStringLiteral("Ana Bel"), Station},
                 Station, {Station, {QStringLiteral("Ana Bel")}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
