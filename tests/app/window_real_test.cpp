// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the real audio library, against the loopback server and a
// real icecast2 station: what a listener sees, what the server sees, and
// what the capture buffer holds.
//
// Longer than most files: every case shares the one real window with its
// loopback and icecast2 stations, a PulseAudio sink and the recorders of
// what the listener sees; a file per kind would start them all again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "api/tolvera.h"
#include "tolvera/testing/fault_proxy.h"
#include "tolvera/testing/hls_station.h"
#include "tolvera/testing/icecast_server.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "directory/StationSearch.h"
#include "window_harness.h"

namespace {

namespace tt = tolvera::testing;
using namespace std::chrono_literals;

const QString Done = QStringLiteral("缓冲完成，正在播放。");
const QString Full = QStringLiteral("缓冲：100%");
// What a request shows as soon as it begins: nothing buffered yet.
const QString NothingYet = QStringLiteral("缓冲：0%");
constexpr const char* Tone = "tone440_44k1_stereo_128k.mp3";
constexpr const char* TenSeconds = "tone880_44k1_stereo_64k.mp3";
// A network timeout longer than any test: only the server or BASS_Free
// ends an open that waits.
constexpr DWORD PatientTimeout = 120000;
// How long what must not wait for the network may take (ms): far less than
// that timeout, with room for a loaded machine under a sanitizer.
constexpr int Promptly = 5000;

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    ASSERT_TRUE(form->Initialised());
    recorder.Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  void TearDown() override {
    form.reset();
    Channel = 0;
  }

  void Click(const std::string& url) {
    form->Edit1->clear();
    QTest::keyClicks(form->Edit1, QString::fromStdString(url));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
  }

  // Waits until the download has ended, then frees the stream so that the
  // capture buffer can be read.
  std::string StopAndCapture() {
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED) == 0; },
        10000));
    BASS_StreamFree(Channel);
    return TForm1Probe::Capture(*form);
  }

  tt::WindowRecorder recorder;
  std::unique_ptr<TForm1> form;
};

// Every caption is a progress caption until the two final ones.
void ExpectProgressThenPlaying(const QStringList& captions) {
  ASSERT_GE(captions.size(), 2);
  EXPECT_EQ(captions.mid(captions.size() - 2), QStringList({Full, Done}));
  for (const QString& caption : captions.mid(0, captions.size() - 2))
    EXPECT_TRUE(caption.startsWith(QStringLiteral("缓冲：")) && caption.endsWith('%'))
        << captions.join('|').toStdString();
  for (qsizetype i = 1; i < captions.size(); ++i)  // handed over on change only
    EXPECT_NE(captions[i], captions[i - 1]) << i;
}

TEST_F(RealWindow, PlaysAFileAndCapturesExactlyItsBody) {
  tt::LoopbackServer server;
  std::string body = tt::read_fixture(Tone);
  tt::Reply reply = tt::Reply::ok(body);
  reply.burst = body.size() / 20;  // the first share arrives at once
  reply.bytes_per_second = body.size() * 2;
  server.set("/tone.mp3", reply);
  Click(server.url("/tone.mp3"));
  ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
  ExpectProgressThenPlaying(recorder.events);
  std::string capture = StopAndCapture();
  EXPECT_EQ(capture.size(), body.size());
  EXPECT_TRUE(capture == body);

  std::vector<tt::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);  // straight to the server: no proxy
  EXPECT_EQ(requests[0].header("User-Agent"),
            "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
}

// A station link in another format, or a playlist that points at the
// stream, plays the same way: the captions end with playback running and
// the capture holds the audio stream's body, never the playlist.
struct LinkCase {
  const char* name;
  const char* fixture;
  const char* content_type;
  bool behind_playlist;
};

class RealWindowLinks : public RealWindow,
                        public ::testing::WithParamInterface<LinkCase> {};

TEST_P(RealWindowLinks, PlaysAndCapturesOnlyTheAudio) {
  const LinkCase& link = GetParam();
  tt::LoopbackServer server;
  std::string body = tt::read_fixture(link.fixture);
  tt::Reply reply = tt::Reply::ok(body, link.content_type);
  reply.burst = body.size() / 20;
  reply.bytes_per_second = body.size() * 2;
  server.set("/stream", reply);
  std::string address = server.url("/stream");
  if (link.behind_playlist) {
    server.set("/station.pls",
               tt::Reply::ok("[playlist]\nNumberOfEntries=2\nFile1=file:///nowhere.mp3\n"
                             "File2=" + address + "\nVersion=2\n",
                             "text/plain"));
    address = server.url("/station.pls");
  }
  Click(address);
  ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
  ExpectProgressThenPlaying(recorder.events);
  std::string capture = StopAndCapture();
  EXPECT_TRUE(capture == body) << capture.size() << " of " << body.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Links, RealWindowLinks,
    ::testing::Values(
        LinkCase{"AacStream", "tone550_44k1_stereo_aac.aac", "audio/aac", false},
        LinkCase{"OggVorbisStream", "tone600_44k1_stereo_vorbis.ogg", "application/ogg", false},
        LinkCase{"OggOpusStream", "tone700_48k_stereo_opus.opus", "audio/ogg", false},
        LinkCase{"PlaylistOfAnMp3Stream", Tone, "audio/mpeg", true}),
    [](const auto& test) { return std::string(test.param.name); });

// Starts an icecast2 station; a start that fails is the test's failure,
// with icecast's own account of it.
std::unique_ptr<tt::IcecastServer> StartStation(const tt::IcecastServer::Options& options) {
  try {
    return std::make_unique<tt::IcecastServer>(options);
  } catch (const std::exception& failure) {
    ADD_FAILURE() << failure.what();
    return nullptr;
  }
}

// Live stations in the other formats, fed by ffmpeg as a station's
// encoder feeds one: the player plays them as it plays an MP3 station.
struct StationCase {
  const char* name;
  const char* fixture;
  const char* format;  // ffmpeg's muxer
  const char* content_type;
  const char* mount;
};

class RealWindowStations : public RealWindow,
                           public ::testing::WithParamInterface<StationCase> {};

TEST_P(RealWindowStations, PlaysTheStation) {
  const StationCase& c = GetParam();
  tt::IcecastServer::Options options;
  options.mount = c.mount;
  options.ffmpeg =
      tt::IcecastServer::FfmpegSource{tt::fixture_path(c.fixture), c.format, c.content_type};
  std::unique_ptr<tt::IcecastServer> station = StartStation(options);
  ASSERT_TRUE(station);
  Click(station->url());
  // ffmpeg's station has little burst to give: buffering completes once
  // what playback needs has arrived at the station's pace.
  ASSERT_TRUE(recorder.WaitForEnd(20000))
      << recorder.events.join('|').toStdString() << station->log();
  ExpectProgressThenPlaying(recorder.events);
  EXPECT_GT(TForm1Probe::Capture(*form).size(), 4096u);
  EXPECT_NE(BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, RealWindowStations,
    ::testing::Values(StationCase{"OggVorbis", "tone880_44k1_stereo_64k.ogg", "ogg",
                                  "application/ogg", "/live.ogg"},
                      StationCase{"Aac", "tone880_44k1_stereo_64k.aac", "adts", "audio/aac",
                                  "/live.aac"}),
    [](const auto& test) { return std::string(test.param.name); });

// How far a run of ADTS frames covers text from its start: each frame's
// sync word and length, frame after frame; the first byte that does not
// begin a frame ends the run.
size_t AdtsFramesLength(const std::string& text) {
  size_t at = 0;
  while (at + 7 <= text.size()) {
    const auto byte = [&](size_t offset) { return static_cast<unsigned char>(text[at + offset]); };
    if (byte(0) != 0xFF || (byte(1) & 0xF6) != 0xF0) break;
    const size_t length = ((byte(3) & 0x03) << 11) | (byte(4) << 3) | (byte(5) >> 5);
    if (length < 7 || at + length > text.size()) break;
    at += length;
  }
  return at;
}

// HLS stations of the tests' own, with AAC in MPEG-TS segments and in
// fragmented MP4 ones, finished and live: the window buffers and plays
// them as any station (a finished one to "buffering complete", a live
// one past segments that came after the player joined), and the capture is a playable recording, ADTS
// frames from its first byte to its last, with no TS packet, MP4 box or
// playlist in it.
enum class Playlist { Finished, Live };

struct HlsCase {
  const char* name;
  const char* set;
  Playlist playlist;
};

class RealWindowHls : public RealWindow, public ::testing::WithParamInterface<HlsCase> {};

TEST_P(RealWindowHls, PlaysTheStationAndCapturesAdtsFramesOnly) {
  tt::LoopbackServer server;
  tt::HlsStation station(server, "/hls/index.m3u8");
  // A live station's window moves on by a segment each time the player
  // has fetched the newest one.
  QTimer live_edge;
  if (GetParam().playlist == Playlist::Live) {
    station.set_window(4);
    QObject::connect(&live_edge, &QTimer::timeout, [&] {
      if (station.requests_for(station.last_sequence()) == 0) return;
      station.append({GetParam().set, static_cast<int>((station.last_sequence() + 1) % 3)});
    });
    live_edge.start(20);
  }
  for (int index = 0; index < 4; ++index) station.append({GetParam().set, index % 3});
  if (GetParam().playlist == Playlist::Finished) station.finish();
  Click(station.url());
  std::string capture;
  if (GetParam().playlist == Playlist::Live) {
    // A live playlist holds a few segments, and buffering completes with
    // the station on the air.
    ASSERT_TRUE(recorder.WaitForEnd(20000)) << recorder.events.join('|').toStdString();
    ExpectProgressThenPlaying(recorder.events);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TForm1Probe::Capture(*form).size() > 4096 && station.last_sequence() > 5; },
        20000));
    EXPECT_NE(BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED), 0);
    BASS_StreamFree(Channel);  // still on the air: no callback after this
    capture = TForm1Probe::Capture(*form);
  } else {
    ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
    ExpectProgressThenPlaying(recorder.events);
    capture = StopAndCapture();
  }
  ASSERT_GT(capture.size(), 4096u);
  EXPECT_EQ(AdtsFramesLength(capture), capture.size()) << "of " << capture.size() << " bytes";
  EXPECT_EQ(capture.find("#EXT"), std::string::npos) << "the playlist is in the recording";
}

INSTANTIATE_TEST_SUITE_P(
    Stations, RealWindowHls,
    ::testing::Values(HlsCase{"MpegTs", tt::kTsAac44k1, Playlist::Finished},
                      HlsCase{"FragmentedMp4", tt::kFmp4Aac, Playlist::Finished},
                      HlsCase{"LiveMpegTs", tt::kTsAac44k1, Playlist::Live},
                      HlsCase{"LiveFragmentedMp4", tt::kFmp4Aac, Playlist::Live}),
    [](const auto& test) { return std::string(test.param.name); });

// The station's name as the real library tells it, from the stream's
// icy-name or from the playlist that led to it, shown while no song is
// heard: on the now-playing line, in the window's tooltip (as plain text,
// whatever the station sends) and in the recent list.
struct NameCase {
  const char* name;
  // Scripts the server; returns the address to open. station holds an HLS
  // station for the test's length.
  std::function<std::string(tt::LoopbackServer& server, std::unique_ptr<tt::HlsStation>& station)>
      setup;
  QString shown;  // empty: the address
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class RealWindowNames : public RealWindow, public ::testing::WithParamInterface<NameCase> {};

std::string ServeTone(tt::LoopbackServer& server, std::vector<std::string> headers = {}) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(Tone), "audio/mpeg");
  reply.headers = std::move(headers);
  server.set("/tone.mp3", reply);
  return server.url("/tone.mp3");
}

std::string ServeList(tt::LoopbackServer& server, const std::string& body) {
  server.set("/list", tt::Reply::ok(body, "text/plain"));
  return server.url("/list");
}

TEST_P(RealWindowNames, ShowTheStationsName) {
  tt::LoopbackServer server;
  std::unique_ptr<tt::HlsStation> station;
  const std::string address = GetParam().setup(server, station);
  Click(address);
  ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
  const QString shown =
      GetParam().shown.isEmpty() ? QString::fromStdString(address) : GetParam().shown;
  EXPECT_EQ(form->NowPlayingLabel->Line(), shown);
  const QString tip = form->toolTip();
  EXPECT_EQ(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
            shown);
  auto* search = form->findChild<StationSearch*>();
  ASSERT_NE(search, nullptr);
  ASSERT_FALSE(search->Stations().Recent().isEmpty());
  EXPECT_EQ(search->Stations().Recent()[0].name, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RealWindowNames,
    ::testing::Values(
        // Markup stays text, the control goes, the entity is decoded.
        NameCase{"IcyName",
                 [](tt::LoopbackServer& server, auto&) {
                   return ServeTone(server, {"icy-name: <b>Radio</b>\x07 &amp; Co"});
                 },
                 QStringLiteral("<b>Radio</b> & Co")},
        NameCase{"PlsTitle",
                 [](tt::LoopbackServer& server, auto&) {
                   return ServeList(server, "[playlist]\nFile1=" + ServeTone(server) +
                                                "\nTitle1=Radio PLS\n");
                 },
                 QStringLiteral("Radio PLS")},
        NameCase{"M3uExtinf",
                 [](tt::LoopbackServer& server, auto&) {
                   return ServeList(server,
                                    "#EXTM3U\n#EXTINF:-1,Radio M3U\n" + ServeTone(server) + "\n");
                 },
                 QStringLiteral("Radio M3U")},
        NameCase{"HlsSessionTitle",
                 [](tt::LoopbackServer& server, std::unique_ptr<tt::HlsStation>& station) {
                   station = std::make_unique<tt::HlsStation>(server, "/hls/index.m3u8");
                   for (int index = 0; index < 4; ++index) station->append({tt::kTsAac44k1, index % 3});
                   station->finish();
                   server.set("/master.m3u8",
                              tt::Reply::ok("#EXTM3U\n#EXT-X-SESSION-DATA:DATA-ID=\"com.apple.hls.title\","
                                            "VALUE=\"Radio HLS\"\n"
                                            "#EXT-X-STREAM-INF:BANDWIDTH=64000\nhls/index.m3u8\n",
                                            "application/vnd.apple.mpegurl"));
                   return server.url("/master.m3u8");
                 },
                 QStringLiteral("Radio HLS")},
        NameCase{"AddressOnly",
                 [](tt::LoopbackServer& server, auto&) { return ServeTone(server); }, QString()}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RealWindow, PlaysALiveIcecastStation) {
  tt::IcecastServer::Options options;
  options.mp3_file = tt::fixture_path("tone880_44k1_stereo_64k.mp3");
  std::unique_ptr<tt::IcecastServer> station = StartStation(options);
  ASSERT_TRUE(station);
  Click(station->url());
  // The station's burst on connect fills the download buffer, so buffering
  // completes while the station stays on the air.
  ASSERT_TRUE(recorder.WaitForEnd(20000))
      << recorder.events.join('|').toStdString() << station->log();
  ExpectProgressThenPlaying(recorder.events);

  EXPECT_NE(BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED), 0);
  // What arrived is a run of the station's looped file, byte for byte.
  BASS_StreamFree(Channel);  // still on the air: no callback after this
  std::string capture = TForm1Probe::Capture(*form);
  std::string file = tt::read_fixture("tone880_44k1_stereo_64k.mp3");
  ASSERT_GT(capture.size(), 4096u);
  std::string looped;
  while (looped.size() < capture.size() + 2 * file.size()) looped += file;
  std::size_t start = looped.find(capture.substr(0, 4096));
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(looped.compare(start, capture.size(), capture) == 0);
}

// The station drops the player in the middle of playback: the window says
// it reconnects, if it is seen doing so, and then again that it plays; the
// capture buffer holds a seamless run of the station's stream, as if the
// connection had never broken.
TEST_F(RealWindow, LiveStationThatDropsThePlayerPlaysOnSeamlessly) {
  const std::string fixture = "tone880_noise_44k1_stereo_64k.mp3";
  tt::IcecastServer::Options options;
  options.mp3_file = tt::fixture_path(fixture);
  std::unique_ptr<tt::IcecastServer> station = StartStation(options);
  ASSERT_TRUE(station);
  tt::FaultProxy proxy(station->port());
  Click(proxy.url("/live.mp3"));
  ASSERT_TRUE(recorder.WaitForEnd(20000))
      << recorder.events.join('|').toStdString() << station->log();
  ExpectProgressThenPlaying(recorder.events);
  const QStringList shown = recorder.events;
  // The drop comes in the middle of playback: a second of it heard (at
  // the 44.1 kHz the window brings the library up with).
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        QWORD heard = TOLVERA_ChannelGetPosition(Channel, TOLVERA_POS_HEARD);
        return heard != QW_ERROR && heard >= 44100;
      },
      20000))
      << "did not play";
  const size_t connections = proxy.accepted();
  proxy.cut();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return proxy.accepted() > connections &&
               BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED) != 0;
      },
      15000))
      << "did not reconnect";
  ASSERT_TRUE(recorder.WaitForLast(Done, 15000)) << recorder.events.join('|').toStdString();
  const QStringList since = recorder.events.mid(shown.size());
  for (const QString& caption : since)
    EXPECT_TRUE(caption == Full || caption == Done ||
                caption.startsWith(QStringLiteral("正在重新连接（第 ")) ||
                caption.startsWith(QStringLiteral("重新缓冲：")))
        << recorder.events.join('|').toStdString();
  // Three seconds of the station after the reconnection, at 64 kbit/s.
  const std::size_t reconnected = TForm1Probe::Capture(*form).size();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return TForm1Probe::Capture(*form).size() >= reconnected + 3 * 8000; }, 20000))
      << "the station did not go on";
  EXPECT_EQ(recorder.events.last(), Done) << recorder.events.join('|').toStdString();

  BASS_StreamFree(Channel);
  std::string capture = TForm1Probe::Capture(*form);
  std::string file = tt::read_fixture(fixture);
  ASSERT_GT(capture.size(), 80000u);  // the burst, and seconds after the drop
  std::string looped;
  while (looped.size() < capture.size() + 2 * file.size()) looped += file;
  std::size_t start = looped.find(capture.substr(0, 4096));
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(looped.compare(start, capture.size(), capture) == 0)
      << "a seam in the capture";
}

struct FailedOpen {
  const char* name;
  const char* path;  // null: the address is empty; "-": nothing listens
  int code;
};

void PrintTo(const FailedOpen& c, std::ostream* out) { *out << c.name; }

class FailedOpens : public RealWindow,
                    public ::testing::WithParamInterface<FailedOpen> {};

TEST_P(FailedOpens, ShowTheCodeAndNeverAnnouncePlayback) {
  const FailedOpen& c = GetParam();
  tt::LoopbackServer server;
  server.set("/gone.mp3", tt::Reply::status_only("HTTP/1.1 404 Not Found"));
  std::string url;
  if (c.path == nullptr) {
    url = "";
  } else if (std::string(c.path) == "-") {
    url = "http://127.0.0.1:" + std::to_string(tt::free_port()) + "/x.mp3";
  } else {
    url = server.url(c.path);
  }
  Click(url);
  ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
  QString code = QString::number(c.code);
  EXPECT_EQ(recorder.events,
            QStringList({NothingYet, "[box " + code + "] 出问题：", "出问题：" + code}));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].buttons, QMessageBox::Ok);
  EXPECT_EQ(recorder.boxes[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(Channel, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedOpens,
    ::testing::Values(FailedOpen{"EmptyAddress", nullptr, BASS_ERROR_URL},
                      FailedOpen{"NothingListens", "-", BASS_ERROR_CONNECT},
                      FailedOpen{"NotFound", "/gone.mp3", BASS_ERROR_HTTP}),
    [](const auto& test) { return std::string(test.param.name); });

// A live stream that never ends, paced so that it buffers for a while.
tt::Reply Live() {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(Tone));
  reply.loop = true;
  reply.burst = 8 * 1024;
  reply.bytes_per_second = 16 * 1024;
  return reply;
}

TEST_F(RealWindow, RapidClicksLeaveOnlyTheNewestStreamConnected) {
  tt::LoopbackServer server;
  for (int i = 1; i <= 12; ++i) server.set("/" + std::to_string(i) + ".mp3", Live());
  for (int i = 1; i <= 12; ++i) {
    std::string target = "/" + std::to_string(i) + ".mp3";
    Click(server.url(target));
    if (i % 4 != 0) continue;
    // Let some of them open: the newest one reaches the server, as nothing
    // supersedes it while the test waits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          std::vector<tt::RecordedRequest> requests = server.requests();
          return std::any_of(requests.begin(), requests.end(),
                             [&](const tt::RecordedRequest& r) { return r.target == target; });
        },
        10000))
        << target;
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::vector<tt::RecordedRequest> requests = server.requests();
        return !requests.empty() && requests.back().target == "/12.mp3" &&
               server.open_connections() == 1 && Channel != 0 && !recorder.events.isEmpty() &&
               recorder.events.last().startsWith(QStringLiteral("缓冲："));
      },
      15000))
      << recorder.events.join('|').toStdString();
  for (const tt::ConnectionStats& connection : server.connections())
    if (connection.target != "/12.mp3") {
      EXPECT_TRUE(connection.ended || connection.peer_closed) << connection.target;
    }
}

// A server that never answers.
tt::Reply Silent() {
  tt::Reply reply = Live();
  reply.stall_before_headers = 60000ms;
  return reply;
}

// A server that answers and then trickles bytes that are not audio, each
// in time to keep the transfer from stalling, so the open goes on until the
// server gives up after 20 s.
tt::Reply Trickling() {
  tt::Reply reply = tt::Reply::ok(std::string(4096, '\x55'));
  reply.loop = true;
  reply.bytes_per_second = 50;
  reply.drop_after = 1000;
  return reply;
}

// What an open that a server holds up is waiting for.
enum class Holdup {
  Response,  // the server has the request and sends nothing
  Audio,     // the server sends bytes that are not audio
};

// Waits until the open of request path is under way and held up by the
// server as holdup says: its request has arrived, body bytes have gone out
// when the server sends them, and the player still says it is opening.
void WaitUntilTheOpenIsHeldUp(tt::LoopbackServer& server, const std::string& path,
                              Holdup holdup, TForm1& form) {
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const tt::ConnectionStats& connection : server.connections())
          if (connection.target == path &&
              (holdup == Holdup::Response || connection.body_bytes > 0))
            return true;
        return false;
      },
      10000))
      << path;
  EXPECT_EQ(form.Model().Current().phase, PlayerModel::Phase::Opening);
}

// Closing the window at some stage of a request, also while its open waits
// on a server: the window is gone promptly, every connection closes,
// and the window goes away without waiting on itself.
struct CloseCase {
  const char* name;
  const char* path;
  QString after;  // how the caption begins after which to close; empty: while opening
  Holdup holdup;  // while opening: what the open waits for
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class Closing : public RealWindow,
                public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, EndsEveryDownloadAtOnce) {
  const CloseCase& c = GetParam();
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, PatientTimeout);
  tt::LoopbackServer server;
  server.set("/silent.mp3", Silent());
  server.set("/trickle.mp3", Trickling());
  server.set("/live.mp3", Live());
  server.set("/ten-seconds.mp3", tt::Reply::ok(tt::read_fixture(TenSeconds)));
  Click(server.url(c.path));
  if (c.after.isEmpty()) {
    WaitUntilTheOpenIsHeldUp(server, c.path, c.holdup, *form);
  } else {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return std::any_of(recorder.events.begin(), recorder.events.end(),
                             [&](const QString& e) { return e.startsWith(c.after); });
        },
        20000))
        << recorder.events.join('|').toStdString();
  }
  QElapsedTimer closing;
  closing.start();
  form->close();
  EXPECT_FALSE(form->isVisible());
  form.reset();
  EXPECT_LT(closing.elapsed(), Promptly);
  EXPECT_TRUE(server.wait_until_idle(3000ms));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Closing,
    ::testing::Values(
        CloseCase{"WhileAServerNeverAnswers", "/silent.mp3", {}, Holdup::Response},
        CloseCase{"WhileAServerTrickles", "/trickle.mp3", {}, Holdup::Audio},
        CloseCase{"WhileBuffering", "/live.mp3", QStringLiteral("缓冲："), Holdup::Response},
        CloseCase{"WhilePlaying", "/ten-seconds.mp3", Done, Holdup::Response}),
    [](const auto& test) { return std::string(test.param.name); });

// A click on a good station while an older open still waits on its server.
struct OlderOpenCase {
  const char* name;
  tt::Reply older;
  Holdup holdup;      // what the older open waits for
  bool answersLater;  // the older open returns a stream while the test runs
};

void PrintTo(const OlderOpenCase& c, std::ostream* out) { *out << c.name; }

class OlderOpen : public RealWindow,
                  public ::testing::WithParamInterface<OlderOpenCase> {};

// The new station starts at once and is the one in Channel; its capture is
// exactly its own body, whatever the older stream delivers meanwhile; and an
// older stream that opens at last is freed without taking Channel over.
TEST_P(OlderOpen, DelaysNoNewStationAndNeverReachesIt) {
  const OlderOpenCase& c = GetParam();
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, PatientTimeout);
  tt::LoopbackServer server;
  server.set("/old.mp3", c.older);
  std::string body = tt::read_fixture(TenSeconds);
  tt::Reply good = tt::Reply::ok(body);
  good.burst = body.size() / 20;
  good.bytes_per_second = body.size() * 2;
  server.set("/new.mp3", good);
  Click(server.url("/old.mp3"));
  WaitUntilTheOpenIsHeldUp(server, "/old.mp3", c.holdup, *form);

  QElapsedTimer sinceClick;
  sinceClick.start();
  Click(server.url("/new.mp3"));
  ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
  EXPECT_LT(sinceClick.elapsed(), Promptly);
  ExpectProgressThenPlaying(recorder.events);
  HSTREAM newest = Channel;
  EXPECT_EQ(BASS_StreamGetFilePosition(newest, BASS_FILEPOS_END), QWORD(body.size()));

  if (c.answersLater) {
    auto olderClosed = [&] {
      for (const tt::ConnectionStats& connection : server.connections())
        if (connection.target == "/old.mp3" && (connection.peer_closed || connection.ended))
          return true;
      return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(olderClosed, 20000));
    // Once every worker has ended, none can change anything any more.
    ASSERT_TRUE(tt::WaitForRequestsToEnd(*form, 10000));
  }
  EXPECT_EQ(Channel, newest);
  QStringList seen = recorder.events;
  std::string capture = StopAndCapture();
  EXPECT_EQ(capture.size(), body.size());
  EXPECT_TRUE(capture == body);
  EXPECT_EQ(recorder.events, seen);
}

tt::Reply AnswersAfterEightSeconds() {
  tt::Reply reply = Live();
  reply.stall_before_headers = 8000ms;
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OlderOpen,
    ::testing::Values(
        OlderOpenCase{"ThatAnswersLate", AnswersAfterEightSeconds(), Holdup::Response, true},
        OlderOpenCase{"ThatTrickles", Trickling(), Holdup::Audio, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Live stations at low, middle and high bitrates, and a live HLS station:
// every click reaches "playback runs" with the station on the air, soon
// after the first sound, however much of a burst the station gave. Several
// clicks on each station, since whether a burst filled the buffer used to
// depend on the moment of the click.
enum class LiveKind { Icecast, Hls };

struct LiveCase {
  const char* name;
  LiveKind kind;
  const char* fixture;  // for icecast: a constant-bitrate MP3
  int kbps;
};

class RealWindowLive : public RealWindow, public ::testing::WithParamInterface<LiveCase> {};

constexpr int ClicksPerStation = 4;

TEST_P(RealWindowLive, EveryClickReachesPlaybackRunning) {
  const LiveCase& c = GetParam();
  std::unique_ptr<tt::IcecastServer> icecast;
  tt::LoopbackServer server;
  std::unique_ptr<tt::HlsStation> hls;
  QTimer liveEdge;
  std::string url;
  if (c.kind == LiveKind::Icecast) {
    tt::IcecastServer::Options options;
    options.mp3_file = tt::fixture_path(c.fixture);
    options.bitrate_kbps = c.kbps;
    icecast = StartStation(options);
    ASSERT_TRUE(icecast);
    url = icecast->url();
  } else {
    hls = std::make_unique<tt::HlsStation>(server, "/hls/index.m3u8");
    hls->set_window(4);
    for (int index = 0; index < 4; ++index) hls->append({tt::kTsAac44k1, index % 3});
    // A segment more each time the player has fetched the newest one.
    QObject::connect(&liveEdge, &QTimer::timeout, [&] {
      if (hls->requests_for(hls->last_sequence()) == 0) return;
      hls->append({tt::kTsAac44k1, static_cast<int>((hls->last_sequence() + 1) % 3)});
    });
    liveEdge.start(20);
    url = hls->url();
  }
  for (int click = 0; click < ClicksPerStation; ++click) {
    SCOPED_TRACE("click " + std::to_string(click));
    const qsizetype before = recorder.events.size();
    Click(url);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recorder.events.size() > before + 1 && recorder.events.last() == Done; },
        20000))
        << recorder.events.mid(before).join('|').toStdString();
    ExpectProgressThenPlaying(recorder.events.mid(before));
    EXPECT_NE(BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stations, RealWindowLive,
    ::testing::Values(LiveCase{"Icecast64k", LiveKind::Icecast, "tone880_44k1_stereo_64k.mp3", 64},
                      LiveCase{"Icecast128k", LiveKind::Icecast, Tone, 128},
                      LiveCase{"Icecast320k", LiveKind::Icecast, "tone990_44k1_stereo_320k.mp3", 320},
                      LiveCase{"LiveHls", LiveKind::Hls, nullptr, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// Each state the window has words of its own for, walked on a real
// station: the caption says it, and says again that playback runs once the
// state is over. The station is reached through a fault proxy, so that a
// case can take it away.
struct StateCase {
  const char* name;
  // The station: a looped 128 kbit/s stream at pace, or the tone once.
  enum class Station { Live, HalfPace, File } station;
  // What brings the state about once playback runs (nothing: it comes).
  std::function<void(TForm1&, tt::FaultProxy&)> bring;
  QString caption;  // the caption, or how it begins
  // What ends the state; null when it lasts.
  std::function<void(TForm1&, tt::FaultProxy&)> end;
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class CaptionStates : public RealWindow, public ::testing::WithParamInterface<StateCase> {};

TEST_P(CaptionStates, EachStateHasItsCaption) {
  const StateCase& c = GetParam();
  tt::LoopbackServer server;
  tt::Reply reply = c.station == StateCase::Station::File ? tt::Reply::ok(tt::read_fixture(Tone))
                                                          : Live();
  if (c.station == StateCase::Station::HalfPace) reply.bytes_per_second = 8000;
  server.set("/station.mp3", reply);
  tt::FaultProxy proxy(server.port());
  Click(proxy.url("/station.mp3"));
  ASSERT_TRUE(recorder.WaitForLast(Done, 20000)) << recorder.events.join('|').toStdString();
  if (c.bring) c.bring(*form, proxy);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(recorder.events.begin(), recorder.events.end(),
                           [&](const QString& e) { return e.startsWith(c.caption); });
      },
      30000))
      << recorder.events.join('|').toStdString();
  if (!c.end) {
    QTest::qWait(500);
    EXPECT_TRUE(recorder.events.last().startsWith(c.caption))
        << recorder.events.join('|').toStdString();
    return;
  }
  c.end(*form, proxy);
  ASSERT_TRUE(recorder.WaitForLast(Done, 30000)) << recorder.events.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Walk, CaptionStates,
    ::testing::Values(
        StateCase{"Paused", StateCase::Station::Live,
                  [](TForm1& form, tt::FaultProxy&) {
                    ASSERT_EQ(TForm1Probe::Requests(form).Pause(), PlayRequests::Outcome::Done);
                  },
                  QStringLiteral("已暂停"),
                  [](TForm1& form, tt::FaultProxy&) {
                    ASSERT_EQ(TForm1Probe::Requests(form).Resume(), PlayRequests::Outcome::Done);
                  }},
        StateCase{"Stopped", StateCase::Station::Live,
                  [](TForm1& form, tt::FaultProxy&) { TForm1Probe::Requests(form).Stop(); },
                  QStringLiteral("已停止"), nullptr},
        // The station is out of reach for a while: the first attempt
        // fails at once, the second comes half a second later.
        StateCase{"Reconnecting", StateCase::Station::Live,
                  [](TForm1&, tt::FaultProxy& proxy) {
                    proxy.meet_new({.how = tt::FaultProxy::Welcome::Refuse});
                    proxy.cut();
                  },
                  QStringLiteral("正在重新连接（第 2 次）"),
                  [](TForm1&, tt::FaultProxy& proxy) { proxy.meet_new({}); }},
        // At half its pace the station runs dry and plays again once what
        // playback needs has come.
        StateCase{"Rebuffering", StateCase::Station::HalfPace, nullptr,
                  QStringLiteral("重新缓冲："), [](TForm1&, tt::FaultProxy&) {}},
        StateCase{"Ended", StateCase::Station::File, nullptr, QStringLiteral("电台已结束"),
                  nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
