// SPDX-License-Identifier: GPL-3.0-or-later
// The saver: following the capture as a station sends, handing the kept
// songs to the writer, and what becomes of a song at a station change, at
// a recording's stop and after a failure. The station is one long MP3 song
// in a capture of the test's own; each file is compared with its frames.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/SongCut.h"
#include "recorder/SongSaver.h"
#include "recorder/SongWriter.h"
#include "song_files.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/paths.h"

namespace tt = tolvera::testing;
using song_files::Id3v2Size;
using song_files::MpegFrameStarts;
using song_files::WithoutId3v2;
using song_files::ReadFile;

namespace {

// The saver on a capture of the test's own: a station of one long MP3
// song, and what becomes of it when the station changes or recording
// stops.
class Saver : public ::testing::Test {
 protected:
  static constexpr std::uint64_t Request = 1;

  void SetUp() override {
    ASSERT_TRUE(scratch.isValid());
    song_files::UseHome(scratch.path());
    ASSERT_TRUE(capture.StartRequest(Request));
  }

  // The station sends song until the body holds at least bytes.
  void Receive(std::size_t bytes) {
    const std::string song = tt::read_fixture("tone440_44k1_stereo_128k.mp3");
    while (body.size() < bytes) {
      for (std::size_t at = 0; at < song.size(); at += 16384) {
        const std::string block = song.substr(at, 16384);
        ASSERT_EQ(capture.Append(Request, block.data(), block.size()),
                  CaptureBuffer::Appended::Stored);
        body += block;
      }
    }
  }

  std::string Folder() const { return scratch.path().toStdString() + "/Music/Tolvera/Station"; }

  // Runs the saver's reports until done holds.
  static bool Until(const std::function<bool()>& done) {
    return tt::eventually([&] {
      QCoreApplication::processEvents();
      return done();
    }, std::chrono::seconds(60));
  }

  QTemporaryDir scratch;
  CaptureBuffer capture;
  std::string body;
};

TEST_F(Saver, ASongLongerThanTheWritersQueueIsKeptWholeAtAStationChange) {
  Receive(SongWriter::DefaultQueueLimit + (std::size_t{4} << 20));
  QStringList saved, failed;
  SongSaver saver(capture);
  QObject::connect(&saver, &SongSaver::saved, [&](const QString& path) { saved << path; });
  QObject::connect(&saver, &SongSaver::failed, [&](const QString& text) { failed << text; });
  saver.Save({Request, 0, QStringLiteral("A - B"), QStringLiteral("Station"), QString()});
  saver.Finish();
  ASSERT_TRUE(Until([&] { return !saved.isEmpty() || !failed.isEmpty(); }));
  EXPECT_TRUE(failed.isEmpty()) << failed.join(' ').toStdString();
  // Its end never came: the name says it is cut short.
  ASSERT_EQ(saved, QStringList{QString::fromStdString(Folder() + "/A - B (不完整).mp3")});
  const std::optional<SongCut> cut = CutSong(body, 0, 0, std::nullopt);
  ASSERT_TRUE(cut);
  std::string frames;
  for (const ByteRange& range : cut->ranges) frames += body.substr(range.begin, range.end - range.begin);
  EXPECT_TRUE(WithoutId3v2(ReadFile(Folder() + "/A - B (不完整).mp3")) == frames);
}

// An obstacle to saving, made and taken away again: the first save fails
// and says why, the next one after the obstacle has gone is written.
struct ObstacleCase {
  const char* name;
  void (*make)(const std::string& folder);
  void (*remove)(const std::string& folder);
  // Whether the failure comes while the song still runs (at its first
  // byte), or only once the song is finished and written out.
  enum class Fails { WhileRunning, AtTheEnd } fails = Fails::WhileRunning;
};

void PrintTo(const ObstacleCase& c, std::ostream* out) { *out << c.name; }

// The thread's effective capabilities, so that a test run as root can be
// refused by a folder's mode as any listener would; threads started while
// they are dropped inherit that.
void SetFileAccessOverride(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective = on ? (data[0].effective | (data[0].permitted & mask))
                         : (data[0].effective & ~mask);
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

const ObstacleCase ObstacleCases[] = {
    {"AFileWhereTheFolderShouldBe",
     [](const std::string& folder) {
       QDir().mkpath(QFileInfo(QString::fromStdString(folder)).path());
       std::ofstream(folder) << "x";
     },
     [](const std::string& folder) { ::unlink(folder.c_str()); }},
    {"AnUnwritableFolder",
     [](const std::string& folder) {
       QDir().mkpath(QString::fromStdString(folder));
       ::chmod(folder.c_str(), 0500);
       SetFileAccessOverride(false);
     },
     [](const std::string& folder) {
       SetFileAccessOverride(true);
       ::chmod(folder.c_str(), 0700);
     }},
    // A full disk, as a file-size limit: a write past it fails with EFBIG
    // as one on a full disk does with ENOSPC.
    {"AFullDisk",
     [](const std::string&) {
       ::signal(SIGXFSZ, SIG_IGN);
       rlimit limit{};
       ::getrlimit(RLIMIT_FSIZE, &limit);
       limit.rlim_cur = 64 * 1024;
       ::setrlimit(RLIMIT_FSIZE, &limit);
     },
     [](const std::string&) {
       rlimit limit{};
       ::getrlimit(RLIMIT_FSIZE, &limit);
       limit.rlim_cur = limit.rlim_max;
       ::setrlimit(RLIMIT_FSIZE, &limit);
       ::signal(SIGXFSZ, SIG_DFL);
     },
     ObstacleCase::Fails::AtTheEnd},
};

class SavingAfterAFailure : public Saver, public ::testing::WithParamInterface<ObstacleCase> {};

TEST_P(SavingAfterAFailure, SaysWhyAndTheNextSaveIsWritten) {
  Receive(std::size_t{1} << 20);
  QStringList saved, failed;
  GetParam().make(Folder());
  {
    SongSaver saver(capture);
    QObject::connect(&saver, &SongSaver::saved, [&](const QString& path) { saved << path; });
    QObject::connect(&saver, &SongSaver::failed, [&](const QString& text) { failed << text; });
    const SongSaver::Song song{Request, 0, QStringLiteral("A - B"), QStringLiteral("Station"),
                               QString()};
    saver.Save(song);
    if (GetParam().fails == ObstacleCase::Fails::AtTheEnd) saver.Finish();
    ASSERT_TRUE(Until([&] { return !failed.isEmpty(); }));
    GetParam().remove(Folder());
    saver.Finish();
    EXPECT_TRUE(saved.isEmpty());

    saver.Save(song);
    saver.Finish();
    ASSERT_TRUE(Until([&] { return !saved.isEmpty() || failed.size() > 1; }))
        << failed.join(' ').toStdString();
  }
  EXPECT_EQ(failed.size(), 1) << failed.join(' ').toStdString();
  ASSERT_EQ(saved, QStringList{QString::fromStdString(Folder() + "/A - B (不完整).mp3")});
  const std::optional<SongCut> cut = CutSong(body, 0, 0, std::nullopt);
  ASSERT_TRUE(cut);
  EXPECT_EQ(WithoutId3v2(ReadFile(Folder() + "/A - B (不完整).mp3")).size(), cut->end);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, SavingAfterAFailure, ::testing::ValuesIn(ObstacleCases),
    [](const ::testing::TestParamInfo<ObstacleCase>& param) { return std::string(param.param.name); });

// Recording stops mid-song: the song is cut short there, with a name that
// says so, or finished later; a song the listener asked to save is always
// finished.
struct AtStopCase {
  const char* name;
  SongSaver::AtStop atStop;
  bool asked;
  bool heard;        // the unit heard at the stop is known (the middle one)
  const char* file;  // kept at the stop; empty: not until the song ends
};

class RecordingStop : public Saver, public ::testing::WithParamInterface<AtStopCase> {};

TEST_P(RecordingStop, EndsTheRunningSongAsChosen) {
  Receive(std::size_t{1} << 20);
  QStringList saved;
  SongSaver saver(capture);
  QObject::connect(&saver, &SongSaver::saved, [&](const QString& path) { saved << path; });
  const SongSaver::Song song{Request, 0, QStringLiteral("A - B"), QStringLiteral("Station"),
                             QString()};
  saver.StartRecording(song);
  if (GetParam().asked) saver.Save(song);
  std::optional<std::uint64_t> heard;
  if (GetParam().heard) {
    const std::vector<std::size_t> units = MpegFrameStarts(body);
    heard = units[units.size() / 2];
  }
  saver.StopRecording(GetParam().atStop, heard);
  EXPECT_EQ(saver.CurrentRecording(), SongSaver::Recording::Off);
  const std::string expected = GetParam().file;
  if (!expected.empty()) {
    ASSERT_TRUE(Until([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(saved, QStringList{QString::fromStdString(Folder() + "/" + expected)});
    // Up to the end of the heard unit, or of all that had arrived.
    std::optional<std::uint64_t> end;
    if (heard) end = *heard + 1;
    EXPECT_EQ(WithoutId3v2(ReadFile(Folder() + "/" + expected)).size(),
              CutSong(body, 0, 0, end)->end);
    return;
  }
  // Kept on: the next song ends it.
  Receive(std::size_t{2} << 20);
  const std::uint64_t next = body.size() / 2;
  saver.NextSong({Request, next, QStringLiteral("C - D"), QStringLiteral("Station"), QString()});
  ASSERT_TRUE(Until([&] { return !saved.isEmpty(); }));
  EXPECT_EQ(saved, QStringList{QString::fromStdString(Folder() + "/A - B.mp3")});
  EXPECT_EQ(WithoutId3v2(ReadFile(Folder() + "/A - B.mp3")).size(),
            CutSong(body, 0, 0, next)->end);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RecordingStop,
    ::testing::Values(AtStopCase{"KeepPartialToTheHeardUnit", SongSaver::AtStop::KeepPartial,
                                 false, true, "A - B (不完整).mp3"},
                      AtStopCase{"KeepPartialOfAllThatCame", SongSaver::AtStop::KeepPartial,
                                 false, false, "A - B (不完整).mp3"},
                      AtStopCase{"FinishSong", SongSaver::AtStop::FinishSong, false, true, ""},
                      AtStopCase{"AskedFor", SongSaver::AtStop::KeepPartial, true, true, ""}),
    [](const ::testing::TestParamInfo<AtStopCase>& param) { return std::string(param.param.name); });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
