// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping songs through the window, on the real audio library, against a
// loopback ICY station of the test's own whose titles fall at known bytes,
// inside frames: Ctrl+S mid-song gives that whole song as a file, Ctrl+R
// one file per song, and a music folder that cannot be written gives a
// line in the window while playback goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "recorder/SongCut.h"
#include "tolvera/testing/icy_station.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "song_files.h"
#include "window_harness.h"

namespace {

namespace tt = tolvera::testing;
using song_files::ReadFile;

constexpr std::size_t MetaInterval = 8192;
const QString Recording = QStringLiteral("● 录制中");

// A station that plays three songs from one fixture: each title comes in
// the metadata block after the piece it names, so its body byte is a
// multiple of the interval, which falls inside a frame of the fixture.
struct Station {
  struct Title {
    std::size_t afterPiece;
    std::string text;
  };
  const std::vector<Title> titles = {
      {1, "Uno - Primera"}, {4, "Dos - Segunda"}, {7, "Tres - Tercera"}};
  std::string audio;  // the body as the download callback receives it
  std::string body;   // with the metadata blocks

  Station() {
    const std::string fixture = tt::read_fixture("tone880_44k1_stereo_64k.mp3");
    for (std::size_t piece = 0; (piece + 1) * MetaInterval <= fixture.size(); ++piece) {
      audio += fixture.substr(piece * MetaInterval, MetaInterval);
      body += fixture.substr(piece * MetaInterval, MetaInterval);
      std::string text;
      for (const Title& title : titles)
        if (title.afterPiece == piece + 1) text = "StreamTitle='" + title.text + "';";
      body += text.empty() ? std::string(1, '\0') : tt::icy_block(text);
    }
  }
  std::uint64_t Start(std::size_t song) const { return titles[song].afterPiece * MetaInterval; }

  // What the file of a song holds after its tag: the station's frames from
  // the song's cut to the next song's.
  std::string Frames(std::size_t song) const {
    std::optional<std::uint64_t> next;
    if (song + 1 < titles.size()) next = Start(song + 1);
    std::optional<SongCut> cut = CutSong(audio, 0, Start(song), next);
    EXPECT_TRUE(cut.has_value());
    std::string frames;
    if (cut)
      for (const ByteRange& range : cut->ranges)
        frames += audio.substr(range.begin, range.end - range.begin);
    return frames;
  }

  tt::Reply Reply() const {
    tt::Reply reply = tt::Reply::ok(body, "audio/mpeg");
    reply.headers.push_back("icy-name: Radio Prueba");
    reply.headers.push_back("icy-metaint: " + std::to_string(MetaInterval));
    reply.burst = 2 * MetaInterval;
    reply.bytes_per_second = 2 * 64000 / 8;  // twice as fast as it plays
    return reply;
  }
};

// The file is an ID3v2 tag, the Info frame that tells gapless decoders of
// the lead-in, and then exactly frames, and mpg123 decodes it without
// complaint.
void ExpectSong(const QString& path, const std::string& frames) {
  SCOPED_TRACE(path.toStdString());
  const std::string file = ReadFile(path);
  std::size_t tag = song_files::Id3v2Size(file);
  ASSERT_GT(tag, 0u);
  const std::size_t info = song_files::InfoFrameBytes(file, tag);
  EXPECT_GT(info, 0u);
  tag += info;
  ASSERT_LE(tag, file.size());
  EXPECT_EQ(file.size() - tag, frames.size());
  EXPECT_TRUE(file.compare(tag, std::string::npos, frames) == 0);
  QProcess mpg123;
  mpg123.start(QStringLiteral("mpg123"), {QStringLiteral("-t"), path});
  ASSERT_TRUE(mpg123.waitForFinished(30000));
  const QString errors = QString::fromLocal8Bit(mpg123.readAllStandardError());
  EXPECT_EQ(mpg123.exitCode(), 0) << errors.toStdString();
  EXPECT_FALSE(errors.contains(QStringLiteral("rror"))) << errors.toStdString();
}

class RecordingWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    song_files::UseHome(home.path());
    form = std::make_unique<TForm1>();
    ASSERT_TRUE(form->Initialised());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QObject::connect(form->Saver(), &SongSaver::saved, form.get(),
                     [this](const QString& path) { saved.append(path); });
    server.set("/live", station.Reply());
    form->OpenAddress(QString::fromStdString(server.url("/live")));
  }

  void TearDown() override {
    form.reset();
    Channel = 0;
  }

  bool WaitForLine(std::size_t song) {
    const QString text = QString::fromStdString(station.titles[song].text);
    return QTest::qWaitFor([&] { return form->NowPlayingLabel->Line() == text; }, 30000);
  }

  QString SongPath(std::size_t song) const {
    return home.path() + "/Music/Tolvera/Radio Prueba/" +
           QString::fromStdString(station.titles[song].text) + ".mp3";
  }

  void Press(Qt::Key key) { QTest::keyClick(form.get(), key, Qt::ControlModifier); }

  QTemporaryDir home;
  Station station;
  tt::LoopbackServer server;
  std::unique_ptr<TForm1> form;
  QStringList saved;
};

TEST_F(RecordingWindow, CtrlSMidSongKeepsTheWholeSong) {
  ASSERT_TRUE(WaitForLine(1));
  Press(Qt::Key_S);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !saved.isEmpty(); }, 30000))
      << form->Status->Shown().toStdString();
  EXPECT_EQ(saved, QStringList{SongPath(1)});
  // Said with the file's name, which opens its folder.
  const QFileInfo file(SongPath(1));
  EXPECT_EQ(form->Status->Shown(), QStringLiteral("已保存：") + file.fileName());
  EXPECT_EQ(form->Status->ShownPlace(), QUrl::fromLocalFile(file.absolutePath()));
  EXPECT_TRUE(form->Status->Failure().isEmpty());
  ExpectSong(SongPath(1), station.Frames(1));
}

TEST_F(RecordingWindow, CtrlRKeepsEverySongInAFileOfItsOwn) {
  ASSERT_TRUE(WaitForLine(0));
  Press(Qt::Key_R);
  EXPECT_TRUE(form->RecordAction->isChecked());
  EXPECT_TRUE(form->NowPlayingLabel->Shown().startsWith(Recording));
  ASSERT_TRUE(QTest::qWaitFor([&] { return saved.size() == 2; }, 30000))
      << form->Status->Shown().toStdString();
  EXPECT_EQ(saved, QStringList({SongPath(0), SongPath(1)}));
  ExpectSong(SongPath(0), station.Frames(0));
  ExpectSong(SongPath(1), station.Frames(1));

  // Off again: the mark goes, and the song running then is kept on; the
  // station has sent its last byte by the time that song is heard, so the
  // window's closing finishes it with all of it.
  Press(Qt::Key_R);
  EXPECT_FALSE(form->RecordAction->isChecked());
  EXPECT_EQ(form->NowPlayingLabel->Shown(), form->NowPlayingLabel->Line());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED) == 0; },
      30000));
  form.reset();
  ExpectSong(SongPath(2), station.Frames(2));
  EXPECT_EQ(QDir(home.path() + "/Music/Tolvera/Radio Prueba").entryList(QDir::Files).size(), 3);
}

// The listener chose to keep only what was recorded: stopping mid-song
// gives the song from its first unit to the one heard then, named as
// partial, and the choice holds for the next run.
TEST_F(RecordingWindow, StoppingMidSongKeepsWhatWasRecordedWhenChosenSo) {
  ASSERT_TRUE(WaitForLine(1));
  EXPECT_TRUE(form->FinishAtStopAction->isChecked());
  form->PartialAtStopAction->trigger();
  Press(Qt::Key_R);
  Press(Qt::Key_R);
  const QString partial = home.path() + "/Music/Tolvera/Radio Prueba/Dos - Segunda (不完整).mp3";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !saved.isEmpty(); }, 30000))
      << form->Status->Shown().toStdString();
  EXPECT_EQ(saved, QStringList{partial});
  const std::string file = ReadFile(partial);
  const std::string frames = station.Frames(1);
  const std::size_t tag = song_files::Id3v2Size(file) + song_files::InfoFrameBytes(file, song_files::Id3v2Size(file));
  ASSERT_GT(tag, 0u);
  ASSERT_LE(tag, file.size());
  const std::size_t length = file.size() - tag;
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, frames.size());
  EXPECT_TRUE(file.compare(tag, std::string::npos, frames, 0, length) == 0);

  form.reset();
  form = std::make_unique<TForm1>();
  EXPECT_TRUE(form->PartialAtStopAction->isChecked());
  EXPECT_FALSE(form->FinishAtStopAction->isChecked());
}

TEST_F(RecordingWindow, AnUnwritableMusicFolderSaysSoAndPlaybackGoesOn) {
  {  // a file where the folder should be: no one, root included, makes it
    QFile blocker(home.path() + "/Music");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(WaitForLine(0));
  Press(Qt::Key_S);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Status->Failure().isEmpty(); }, 30000));
  EXPECT_TRUE(form->Status->Shown().startsWith(QStringLiteral("无法写入文件夹")))
      << form->Status->Shown().toStdString();
  EXPECT_EQ(tt::WindowRecorder::OpenBox(), nullptr);
  // Playback goes on to the next songs.
  EXPECT_TRUE(WaitForLine(1));
  EXPECT_TRUE(saved.isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
