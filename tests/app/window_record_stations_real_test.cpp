// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping songs through the window, on the real audio library, for every
// kind of station the recorder cuts (ADTS over ICY, chained Ogg Vorbis and
// Opus, AAC over HLS), and for what may befall a recording: a full disk, a
// reconnect in the middle of a song, and a disk too slow to keep up.
//
// A song's file must hold the station's own units of that song, from its
// cut to the next song's, decode without a complaint to the very audio
// those units make (so its duration is the song's), and carry its tags.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <signal.h>
#include <sys/resource.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder/SongCut.h"
#include "recorder/SongWriter.h"
#include "tolvera/testing/fault_proxy.h"
#include "tolvera/testing/hls_station.h"
#include "tolvera/testing/icy_station.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/ogg_pages.h"
#include "tolvera/testing/paths.h"
#include "song_files.h"
#include "window_harness.h"

namespace {

namespace tt = tolvera::testing;
using song_files::AdtsFrameBounds;
using song_files::OggPages;
using song_files::ReadFile;

constexpr std::size_t MetaInterval = 8192;
const std::string StationName = "Radio Prueba";

bool WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
}

// The bytes after a file's leading ID3v2 tag, or nothing without one.
std::optional<std::string> WithoutId3v2(const std::string& file) {
  const std::size_t tag = song_files::Id3v2Size(file);
  if (tag == 0 || tag > file.size()) return std::nullopt;
  return file.substr(tag);
}

// What ffmpeg decodes a file to (mono 16-bit samples at its own rate), and
// what it complained of.
struct Decoded {
  bool ran = false;
  std::string samples;
  QString errors;
};

Decoded Decode(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"),
                QStringLiteral("s16le"), QStringLiteral("-")});
  Decoded decoded;
  decoded.ran = ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                ffmpeg.exitCode() == 0;
  decoded.samples = ffmpeg.readAllStandardOutput().toStdString();
  decoded.errors = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
  return decoded;
}

// A song as the station sends it: the line the window shows while it is
// heard, the station's units of it from its cut to the next song's, and
// the tags its file must read back (TagLib's property names).
struct StationSong {
  std::string line;
  std::string units;
  std::vector<std::pair<std::string, std::string>> tags;
};

enum class Kind { IcyAdts, OggVorbis, OggOpus, HlsAdts };

struct StationCase {
  const char* name;
  Kind kind;
  std::size_t song;       // the one saved, mid-song
  const char* extension;  // of its file
};

void PrintTo(const StationCase& c, std::ostream* out) { *out << c.name; }

// Tags every kept song gets from the station, beside its own.
std::vector<std::pair<std::string, std::string>> StationTags(const std::string& artist,
                                                             const std::string& title,
                                                             const std::string& album,
                                                             const std::string& address) {
  std::vector<std::pair<std::string, std::string>> tags = {
      {"TITLE", title}, {"ALBUM", album}, {"RADIOSTATIONWEBPAGE", address}};
  if (!artist.empty()) tags.push_back({"ARTIST", artist});
  return tags;
}

// An ICY station of the ADTS fixture (played `copies` times over, for
// longer songs): each title comes in the metadata block after the piece it
// names, a byte inside a frame; the song starts at the first whole frame
// from there.
struct IcyStation {
  struct Title {
    std::size_t afterPiece;
    const char* artist;
    const char* title;
  };
  std::vector<Title> titles;
  std::string audio;  // the body as the download callback receives it
  std::string address;

  IcyStation(std::vector<Title> songTitles, int copies, std::string stationAddress)
      : titles(std::move(songTitles)), address(std::move(stationAddress)) {
    std::string fixture;
    for (int copy = 0; copy < copies; ++copy)
      fixture += tt::read_fixture("tone880_44k1_stereo_64k.aac");
    audio = fixture.substr(0, fixture.size() / MetaInterval * MetaInterval);
  }

  std::size_t Pieces() const { return audio.size() / MetaInterval; }

  // What a connection that starts at piece `from` gets, up to piece `to`:
  // each block names the title that came in the piece before it, and a
  // later connection's first block the title playing then, as icecast
  // tells a new listener.
  std::string Body(std::size_t from, std::size_t to) const {
    std::string body;
    for (std::size_t piece = from; piece < to; ++piece) {
      body += audio.substr(piece * MetaInterval, MetaInterval);
      const Title* named = nullptr;
      for (const Title& title : titles)
        if (title.afterPiece == piece + 1 || (piece == from && from > 0 && title.afterPiece <= piece + 1))
          named = &title;
      body += named ? tt::icy_block(std::string("StreamTitle='") + named->artist + " - " +
                                    named->title + "';")
                    : std::string(1, '\0');
    }
    return body;
  }

  tt::Reply Reply(std::size_t from) const {
    tt::Reply reply = tt::Reply::ok(Body(from, Pieces()), "audio/aac");
    reply.headers.push_back("icy-name: " + StationName);
    reply.headers.push_back("icy-metaint: " + std::to_string(MetaInterval));
    reply.burst = 2 * MetaInterval;
    reply.bytes_per_second = 2 * 64000 / 8;  // twice as fast as it plays
    return reply;
  }

  std::vector<StationSong> Songs() const {
    const std::vector<std::size_t> frames = AdtsFrameBounds(audio);
    const auto firstFrameFrom = [&](std::size_t byte) {
      for (std::size_t start : frames)
        if (start >= byte) return start;
      return frames.back();  // a partial frame at the end is no song's
    };
    std::vector<StationSong> songs;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const std::size_t begin = firstFrameFrom(titles[i].afterPiece * MetaInterval);
      const std::size_t end = i + 1 < titles.size()
                                  ? firstFrameFrom(titles[i + 1].afterPiece * MetaInterval)
                                  : frames.back();
      songs.push_back({std::string(titles[i].artist) + " - " + titles[i].title,
                       audio.substr(begin, end - begin),
                       StationTags(titles[i].artist, titles[i].title, StationName, address)});
    }
    return songs;
  }
};

const std::vector<IcyStation::Title> ThreeSongs = {
    {1, "Uno", "Primera"}, {4, "Dos", "Segunda"}, {7, "Tres", "Tercera"}};

// A chained Ogg station: one link per song, each titled by its own
// comments; own are the tags besides the station's that each link's file
// keeps.
struct OggLink {
  const char* artist;
  const char* title;
  std::vector<std::pair<std::string, std::string>> own;
};

std::vector<StationSong> OggStation(tt::LoopbackServer& server, const std::string& address,
                                    const char* fixture, double seconds,
                                    const std::vector<OggLink>& links) {
  const std::string body = tt::read_fixture(fixture);
  const std::vector<tt::OggPage> pages = OggPages(body);
  std::vector<std::size_t> starts;
  for (const tt::OggPage& page : pages)
    if (page.beginning) starts.push_back(page.offset);
  EXPECT_EQ(starts.size(), links.size());
  EXPECT_EQ(pages.back().end(), body.size());
  std::vector<StationSong> songs;
  for (std::size_t i = 0; i < links.size() && i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : body.size();
    const std::string artist = links[i].artist;
    StationSong song{artist.empty() ? links[i].title : artist + " - " + links[i].title,
                     body.substr(starts[i], end - starts[i]),
                     StationTags(artist, links[i].title, StationName, address)};
    for (const auto& [key, value] : links[i].own) {
      for (auto& tag : song.tags)
        if (tag.first == key) tag.second = value;  // its own wins over the station's
      if (std::none_of(song.tags.begin(), song.tags.end(),
                       [&](const auto& tag) { return tag.first == key; }))
        song.tags.push_back({key, value});
    }
    songs.push_back(std::move(song));
  }
  tt::Reply reply = tt::Reply::ok(body, "application/ogg");
  reply.headers.push_back("icy-name: " + StationName);
  reply.burst = 4096;
  reply.bytes_per_second = static_cast<std::size_t>(2 * static_cast<double>(body.size()) / seconds);
  server.set("/live", reply);
  return songs;
}

// An HLS station of packed AAC: two songs of two segments each, titled by
// the timed ID3 tag at each segment's front. Its name is its host's.
std::vector<StationSong> HlsStation(tt::HlsStation& station, const std::string& address) {
  const std::string first = tt::id3_text_tag({{"TIT2", "\x03Primera"}, {"TPE1", "\x03Uno"}});
  const std::string second = tt::id3_text_tag({{"TIT2", "\x03Segunda"}, {"TPE1", "\x03" "Dos"}});
  std::string units[2];
  for (int index = 0; index < 4; ++index) {
    station.append({tt::kPackedAac, index, false, false, index < 2 ? first : second});
    units[index / 2] += tt::without_id3(tt::hls_segment(tt::kPackedAac, index));
  }
  station.finish();
  return {{"Uno - Primera", units[0], StationTags("Uno", "Primera", "127.0.0.1", address)},
          {"Dos - Segunda", units[1], StationTags("Dos", "Segunda", "127.0.0.1", address)}};
}

// The tags of a kept file as TagLib reads them: ADTS files carry theirs as
// an ID3v2 tag at the front, which TagLib reads through its MPEG file.
TagLib::PropertyMap TagsOf(const QString& path, Kind kind) {
  const QByteArray name = QFile::encodeName(path);
  if (kind == Kind::IcyAdts || kind == Kind::HlsAdts) {
    TagLib::MPEG::File file(name.constData());
    return file.hasID3v2Tag() ? file.ID3v2Tag()->properties() : TagLib::PropertyMap();
  }
  TagLib::FileRef file(name.constData());
  return file.isNull() ? TagLib::PropertyMap() : file.file()->properties();
}

// The kept file is the song's units and nothing else. An Ogg link's file
// differs from the station's pages only where its comments were added to:
// its other pages are the station's, byte for byte.
void ExpectUnits(const std::string& file, const StationSong& song, Kind kind) {
  if (kind == Kind::IcyAdts || kind == Kind::HlsAdts) {
    const std::optional<std::string> frames = WithoutId3v2(file);
    ASSERT_TRUE(frames) << "no ID3v2 tag at the front";
    EXPECT_EQ(frames->size(), song.units.size());
    EXPECT_TRUE(*frames == song.units) << "the frames differ from the station's";
    return;
  }
  const std::vector<tt::OggPage> kept = OggPages(file);
  const std::vector<tt::OggPage> sent = OggPages(song.units);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().end(), file.size());
  ASSERT_EQ(kept.size(), sent.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string_view mine(file.data() + kept[i].offset, kept[i].length);
    const std::string_view theirs(song.units.data() + sent[i].offset, sent[i].length);
    if (mine == theirs) continue;
    ++differing;
    // Only the comment header's page, the link's second.
    EXPECT_EQ(i, 1u) << "page " << i << " differs from the station's";
    EXPECT_EQ(kept[i].serial, sent[i].serial);
    EXPECT_EQ(kept[i].sequence, sent[i].sequence);
    EXPECT_EQ(kept[i].granule, sent[i].granule);
  }
  EXPECT_LE(differing, 1u);
}

// The file decodes without a complaint to the audio of the station's units
// of the song (a file as they are: ADTS frames, or an Ogg link): the same
// samples, so the same duration.
void ExpectDecodesAsTheSong(const QString& path, const StationSong& song, const QString& scratch,
                            const char* extension) {
  const QString reference = scratch + "/station-song." + extension;
  ASSERT_TRUE(WriteFile(reference, song.units));
  const Decoded kept = Decode(path);
  const Decoded sent = Decode(reference);
  ASSERT_TRUE(sent.ran) << sent.errors.toStdString();
  EXPECT_TRUE(kept.ran) << kept.errors.toStdString();
  EXPECT_TRUE(kept.errors.isEmpty()) << kept.errors.toStdString();
  EXPECT_FALSE(sent.samples.empty());
  EXPECT_EQ(kept.samples.size() / 2, sent.samples.size() / 2) << "samples kept against sent";
  EXPECT_TRUE(kept.samples == sent.samples) << "the decoded audio differs";
}

// The window with a home of its own, a station server, and the songs kept.
class StationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    song_files::UseHome(home.path());
  }

  void TearDown() override {
    form.reset();
    Channel = 0;
  }

  void OpenWindow(const std::string& address) {
    form = std::make_unique<TForm1>();
    ASSERT_TRUE(form->Initialised());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QObject::connect(form->Saver(), &SongSaver::saved, form.get(),
                     [this](const QString& path) { saved.append(path); });
    form->OpenAddress(QString::fromStdString(address));
  }

  bool WaitForLine(const std::string& line) {
    const QString text = QString::fromStdString(line);
    return QTest::qWaitFor([&] { return form->NowPlayingLabel->Line() == text; }, 30000);
  }

  bool WaitForSaved(qsizetype count) {
    return QTest::qWaitFor([&] { return saved.size() >= count; }, 30000);
  }

  void Press(Qt::Key key) { QTest::keyClick(form.get(), key, Qt::ControlModifier); }

  QString MusicFolder() const { return home.path() + "/Music/Tolvera"; }

  QTemporaryDir home;
  tt::LoopbackServer server;
  std::unique_ptr<TForm1> form;
  QStringList saved;
};

class EveryFormat : public StationWindow, public ::testing::WithParamInterface<StationCase> {};

TEST_P(EveryFormat, CtrlSMidSongKeepsTheSongsOwnUnits) {
  const StationCase& c = GetParam();
  std::optional<tt::HlsStation> hls;
  std::string address = server.url("/live");
  std::vector<StationSong> songs;
  switch (c.kind) {
    case Kind::IcyAdts: {
      const IcyStation icy(ThreeSongs, 1, address);
      server.set("/live", icy.Reply(0));
      songs = icy.Songs();
      break;
    }
    case Kind::OggVorbis:
      songs = OggStation(server, address, "chain_vorbis_tagged_3x1s.ogg", 3,
                         {{"Tolvera", "First song", {}},
                          {"Tolvera", "Second song", {}},
                          {"", "Third song", {}}});
      break;
    case Kind::OggOpus:
      songs = OggStation(server, address, "chain_opus_tagged_2x1s.opus", 2,
                         {{"Tolvera", "Opus song", {{"ALBUM", "Test tones"}, {"ORGANIZATION", "Tolvera FM"}}},
                          {"Tolvera", "Second opus song", {}}});
      break;
    case Kind::HlsAdts:
      hls.emplace(server, "/hls/index.m3u8");
      address = hls->url();
      songs = HlsStation(*hls, address);
      break;
  }
  ASSERT_GT(songs.size(), c.song + 1);
  const StationSong& song = songs[c.song];
  OpenWindow(address);

  ASSERT_TRUE(WaitForLine(song.line)) << form->NowPlayingLabel->Line().toStdString();
  Press(Qt::Key_S);
  ASSERT_TRUE(WaitForSaved(1)) << form->Status->Shown().toStdString();
  ASSERT_EQ(saved.size(), 1);
  const QString path = saved.front();
  SCOPED_TRACE(path.toStdString());
  EXPECT_TRUE(form->Status->Failure().isEmpty()) << form->Status->Failure().toStdString();
  EXPECT_EQ(QFileInfo(path).fileName(), QString::fromStdString(song.line) + "." + c.extension);
  EXPECT_TRUE(path.startsWith(MusicFolder() + "/")) << path.toStdString();

  const std::string file = ReadFile(path);
  ExpectUnits(file, song, c.kind);
  ExpectDecodesAsTheSong(path, song, home.path(), c.extension);
  const TagLib::PropertyMap tags = TagsOf(path, c.kind);
  for (const auto& [key, value] : song.tags)
    EXPECT_EQ(tags[key].toString().to8Bit(true), value) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Stations, EveryFormat,
    ::testing::Values(StationCase{"IcyAdts", Kind::IcyAdts, 1, "aac"},
                      StationCase{"OggVorbis", Kind::OggVorbis, 1, "ogg"},
                      StationCase{"OggOpus", Kind::OggOpus, 0, "opus"},
                      StationCase{"HlsAdts", Kind::HlsAdts, 0, "aac"}),
    [](const auto& station) { return std::string(station.param.name); });

// A full disk, as a file-size limit on this process smaller than the song
// (the write fails with EFBIG, as it would with ENOSPC): the song stops
// being saved and its file goes, the line under the edit box says so, no
// box opens, and playback goes on to the next song.
class FullDisk : public StationWindow {
 protected:
  void SetUp() override {
    StationWindow::SetUp();
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &before);
    StationWindow::TearDown();
    ::signal(SIGXFSZ, previousHandler);
  }
  rlimit before{};
  sighandler_t previousHandler = SIG_DFL;
};

TEST_F(FullDisk, StopsTheSavingSaysSoAndPlaybackGoesOn) {
  const IcyStation station(ThreeSongs, 1, server.url("/live"));
  const std::vector<StationSong> songs = station.Songs();
  server.set("/live", station.Reply(0));
  OpenWindow(server.url("/live"));
  ASSERT_TRUE(WaitForLine(songs[0].line));
  const rlimit small{16 * 1024, before.rlim_max};
  ASSERT_GT(songs[0].units.size(), small.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Press(Qt::Key_S);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Status->Failure().isEmpty(); }, 30000));
  EXPECT_TRUE(form->Status->Shown().startsWith(QStringLiteral("磁盘已满，已停止保存歌曲")))
      << form->Status->Shown().toStdString();
  EXPECT_EQ(tt::WindowRecorder::OpenBox(), nullptr);
  EXPECT_TRUE(WaitForLine(songs[1].line)) << "playback stopped";
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_TRUE(QDir(MusicFolder() + "/" + QString::fromStdString(StationName))
                  .entryList(QDir::Files)
                  .isEmpty());
}

// The station breaks the connection in the middle of the song being saved;
// the library connects again, the station sends the new listener its
// burst from a little before the break, and the splice joins the two
// bodies: the song's file has every frame of the song once, none missing.
TEST_F(StationWindow, ASongSavedAcrossAReconnectHasNoRepeatAndNoGap) {
  tt::FaultProxy proxy(server.port());
  const std::string address = proxy.url("/live");
  // Twenty seconds, the second song eight of them, so that it is still
  // arriving when it is first heard.
  const IcyStation station({{1, "Uno", "Primera"}, {6, "Dos", "Segunda"}, {14, "Tres", "Tercera"}},
                           2, address);
  const std::vector<StationSong> songs = station.Songs();
  tt::Reply first = station.Reply(0);
  first.framing = tt::Framing::Close;
  first.bytes_per_second = 10000;  // a quarter faster than it plays
  server.set("/live", first);
  OpenWindow(address);
  ASSERT_TRUE(WaitForLine(songs[1].line));
  Press(Qt::Key_S);

  // The break: what has arrived of the body ends inside the second song.
  const std::size_t arrived = TForm1Probe::Capture(*form).size();
  ASSERT_GT(arrived, 6 * MetaInterval);
  ASSERT_LT(arrived, 13 * MetaInterval) << "the song had all arrived before the break";
  tt::Reply again = station.Reply(arrived / MetaInterval - 1);
  again.framing = tt::Framing::Close;
  server.set("/live", again);
  proxy.cut();

  ASSERT_TRUE(WaitForSaved(1)) << form->Status->Shown().toStdString() << proxy.history();
  EXPECT_GE(proxy.accepted(), 2u) << "no reconnect";
  ASSERT_EQ(saved.size(), 1);
  const std::string file = ReadFile(saved.front());
  ExpectUnits(file, songs[1], Kind::IcyAdts);
  ExpectDecodesAsTheSong(saved.front(), songs[1], home.path(), "aac");
}

// A disk too slow for the song: the writer's worker waits before its first
// write until the test lets it go. Meanwhile the station's bytes keep
// arriving, the download callback keeps taking them (the capture grows to
// the whole body) and the window keeps answering (the next title reaches
// the line); then the song is written whole.
class SlowDisk : public StationWindow {
 protected:
  void SetUp() override {
    StationWindow::SetUp();
    SongWriter::SetBeforeWriteForTesting([this] {
      std::unique_lock<std::mutex> lock(mutex);
      waiting = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    });
  }
  void TearDown() override {
    Release();
    StationWindow::TearDown();
    SongWriter::SetBeforeWriteForTesting({});
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;
};

TEST_F(SlowDisk, NeverStallsTheDownloadNorTheWindow) {
  const IcyStation station(ThreeSongs, 1, server.url("/live"));
  const std::vector<StationSong> songs = station.Songs();
  server.set("/live", station.Reply(0));
  OpenWindow(server.url("/live"));
  ASSERT_TRUE(WaitForLine(songs[0].line));
  Press(Qt::Key_S);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Waiting(); }, 30000)) << "the writer never wrote";

  // All the station's whole frames reach the capture; the station goes on
  // sending while the writer waits; and the next titles reach the line.
  const std::size_t atStall = TForm1Probe::Capture(*form).size();
  const std::size_t wholeFrames = AdtsFrameBounds(station.audio).back();
  ASSERT_LT(atStall, wholeFrames) << "the whole body had arrived before the stall";
  auto sent = [&] {
    std::uint64_t bytes = 0;
    for (const tt::ConnectionStats& connection : server.connections()) bytes += connection.body_bytes;
    return bytes;
  };
  const std::uint64_t sentAtStall = sent();
  bool downloadGrew = false;
  QStringList lines;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        downloadGrew |= sent() > sentAtStall;
        if (lines.isEmpty() || lines.back() != form->NowPlayingLabel->Line())
          lines.append(form->NowPlayingLabel->Line());
        return TForm1Probe::Capture(*form).size() == wholeFrames && downloadGrew &&
               lines.contains(QString::fromStdString(songs[1].line));
      },
      30000))
      << "the capture stopped at " << TForm1Probe::Capture(*form).size() << " of " << wholeFrames
      << (downloadGrew ? "" : ", the download did not grow") << "; lines: "
      << lines.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(Waiting());
  EXPECT_TRUE(saved.isEmpty());

  Release();
  ASSERT_TRUE(WaitForSaved(1)) << form->Status->Shown().toStdString();
  ExpectUnits(ReadFile(saved.front()), songs[0], Kind::IcyAdts);
}

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
