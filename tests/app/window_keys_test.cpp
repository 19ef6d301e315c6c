// SPDX-License-Identifier: GPL-3.0-or-later
// The window's keys, the wheel and what every action of the listener says
// in the status line, on the scripted stand-in of the audio library; the
// volume kept across runs.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "directory/StationSearch.h"
#include "fake_bass.h"
#include "window/ListenerControls.h"
#include "window/SettingsFile.h"
#include "window_harness.h"

namespace {

using tolvera::testing::WindowRecorder;

const QString Done = QStringLiteral("缓冲完成，正在播放。");
const QString Station = QStringLiteral("http://127.0.0.1:1/a.mp3");

fake_bass::Opening Endless() {
  fake_bass::Opening opening;
  opening.passes = {{1000, 1000, 1}};
  return opening;
}

// Records the folders the status line asks the desktop to open.
class FolderOpener : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& place) { opened << place; }
};

class KeysWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }

  void Open() {
    fake_bass::Reset(true, {Endless(), Endless(), Endless()});
    Channel = 0;
    form = std::make_unique<TForm1>();
    recorder.Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  void TearDown() override { form.reset(); }

  // Plays the test's station, and waits until it plays.
  void Play() {
    form->Edit1->setText(Station);
    form->Button1->click();
    ASSERT_TRUE(recorder.WaitForLast(Done));
    ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
  }

  // A turn of the wheel over the middle of a widget.
  void Wheel(QWidget* over, int delta) {
    const QPointF at(over->width() / 2.0, over->height() / 2.0);
    QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &wheel);
  }

  QString Shown() const { return form->Status->Shown(); }
  PlayerModel::Transport Transport() const { return form->Model().CurrentTransport(); }

  QTemporaryDir data;
  WindowRecorder recorder;
  std::unique_ptr<TForm1> form;
};

// What the listener does, from the state the window is in, and what the
// window must do and say.
enum class Before { Nothing, Playing, Paused };
enum class After { Nothing, Plays, Paused, Running, Stopped };
// Where the keyboard focus is: the keys go there.
enum class Focus { Box, Button };

struct KeyCase {
  const char* name;
  Before before;
  Qt::Key key;  // Qt::Key_unknown: the wheel instead
  Qt::KeyboardModifiers modifiers;
  int wheel;  // eighths of a degree over the address box
  After after;
  float volume;
  const char* notice;
  Focus focus = Focus::Box;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class Keys : public KeysWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, DoAndSayWhatTheyMean) {
  const KeyCase& c = GetParam();
  Open();
  if (c.before != Before::Nothing) Play();
  if (c.before == Before::Paused) form->Listener->Pause();
  const std::uint64_t requestBefore = form->Model().Current().request;
  form->Edit1->setText(Station);
  QWidget* focused = c.focus == Focus::Box ? static_cast<QWidget*>(form->Edit1) : form->Button1;
  focused->setFocus();
  if (c.key == Qt::Key_unknown) {
    Wheel(focused, c.wheel);
  } else {
    QTest::keyClick(focused, c.key, c.modifiers);
  }

  switch (c.after) {
    case After::Nothing:
      EXPECT_EQ(form->Model().Current().request, requestBefore);
      break;
    case After::Plays:
      EXPECT_EQ(form->Model().Current().request, requestBefore + 1);
      EXPECT_TRUE(recorder.WaitForLast(Done));
      break;
    case After::Paused:
      EXPECT_EQ(Transport(), PlayerModel::Transport::Paused);
      EXPECT_NE(fake_bass::Trace("Pause"), "");  // the stream itself paused
      break;
    case After::Running:
      EXPECT_EQ(Transport(), PlayerModel::Transport::Running);
      break;
    case After::Stopped:
      EXPECT_EQ(Transport(), PlayerModel::Transport::Stopped);
      EXPECT_EQ(Channel, 0u);
      break;
  }
  EXPECT_FLOAT_EQ(form->Model().Volume(), c.volume);
  if (c.before == Before::Playing && c.after == After::Running) {
    EXPECT_FLOAT_EQ(fake_bass::VolumeOf(Channel), c.volume);  // the stream heard it
  }
  EXPECT_EQ(Shown(), QString::fromUtf8(c.notice));
}

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto None = Qt::NoModifier;

INSTANTIATE_TEST_SUITE_P(
    Cases, Keys,
    ::testing::Values(
        KeyCase{"EnterInTheBoxPlays", Before::Nothing, Qt::Key_Return, None, 0, After::Plays, 0.5f, ""},
        KeyCase{"EnterOnTheButtonPlays", Before::Nothing, Qt::Key_Return, None, 0, After::Plays,
                0.5f, "", Focus::Button},
        KeyCase{"CtrlPOnTheButtonPauses", Before::Playing, Qt::Key_P, Ctrl, 0, After::Paused,
                0.5f, "已暂停", Focus::Button},
        KeyCase{"TheWheelOverTheButton", Before::Playing, Qt::Key_unknown, None, 120,
                After::Running, 0.55f, "音量 55%", Focus::Button},
        KeyCase{"EnterOnTheKeypadPlays", Before::Playing, Qt::Key_Enter, Qt::KeypadModifier, 0,
                After::Plays, 0.5f, ""},
        KeyCase{"CtrlPPauses", Before::Playing, Qt::Key_P, Ctrl, 0, After::Paused, 0.5f, "已暂停"},
        KeyCase{"CtrlPResumes", Before::Paused, Qt::Key_P, Ctrl, 0, After::Running, 0.5f, "继续播放"},
        KeyCase{"CtrlPWithNothingPlayingSaysSo", Before::Nothing, Qt::Key_P, Ctrl, 0,
                After::Nothing, 0.5f, "没有正在播放的电台"},
        KeyCase{"CtrlDotStops", Before::Playing, Qt::Key_Period, Ctrl, 0, After::Stopped, 0.5f,
                "已停止"},
        KeyCase{"CtrlDotWithNothingPlayingSaysSo", Before::Nothing, Qt::Key_Period, Ctrl, 0,
                After::Nothing, 0.5f, "没有正在播放的电台"},
        KeyCase{"CtrlUpRaisesTheVolume", Before::Playing, Qt::Key_Up, Ctrl, 0, After::Running,
                0.55f, "音量 55%"},
        KeyCase{"CtrlDownLowersTheVolume", Before::Playing, Qt::Key_Down, Ctrl, 0,
                After::Running, 0.45f, "音量 45%"},
        KeyCase{"TheWheelUpRaisesTheVolume", Before::Playing, Qt::Key_unknown, None, 120,
                After::Running, 0.55f, "音量 55%"},
        KeyCase{"TheWheelDownLowersItTwoNotchesAtOnce", Before::Playing, Qt::Key_unknown, None,
                -240, After::Running, 0.4f, "音量 40%"},
        KeyCase{"LessThanANotchDoesNothingYet", Before::Playing, Qt::Key_unknown, None, 60,
                After::Running, 0.5f, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Escape closes the station popup and plays nothing; Enter on a row plays
// that station, once.
TEST_F(KeysWindow, EscapeClosesThePopupAndEnterChoosesOnce) {
  {
    StationList stations{StationStore()};
    stations.ToggleFavourite({QStringLiteral("Jazz"), Station, {}});
  }
  Open();
  StationSearch* search = form->Search;
  QAbstractItemView* popup = search->Completer().popup();
  form->Edit1->clear();
  form->Button1->setFocus();
  form->Edit1->setFocus();  // an empty box offers the favourites
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
  QTest::keyClick(popup, Qt::Key_Escape);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(form->Model().Current().request, 0u);

  form->Button1->setFocus();
  form->Edit1->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
  popup->setCurrentIndex(popup->model()->index(0, 0));
  QTest::keyClick(popup, Qt::Key_Return);
  ASSERT_TRUE(recorder.WaitForLast(Done));
  EXPECT_EQ(form->Model().Current().request, 1u);
  ASSERT_EQ(fake_bass::OpenedURLs().size(), 1u);
  EXPECT_EQ(fake_bass::OpenedURLs()[0], Station.toStdU16String());
}

// What the other actions say, each from a window that plays.
struct NoticeCase {
  const char* name;
  std::function<void(TForm1&)> act;
  const char* notice;
};

void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class Notices : public KeysWindow, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(Notices, SayWhatWasDone) {
  Open();
  Play();
  ASSERT_TRUE(fake_bass::SendTexts(Channel, {"Song", "Singer", "Radio"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->NowPlayingLabel->Line() == QStringLiteral("Singer - Song"); }));
  GetParam().act(*form);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() == QString::fromUtf8(GetParam().notice); }))
      << Shown().toStdString();
}

void Press(TForm1& form, Qt::Key key) { QTest::keyClick(&form, key, Qt::ControlModifier); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Notices,
    ::testing::Values(
        NoticeCase{"Copied",
                   [](TForm1& form) {
                     QGuiApplication::clipboard()->clear();
                     form.NowPlayingLabel->Copy();
                   },
                   "已复制：Singer - Song"},
        NoticeCase{"AddedToTheFavourites", [](TForm1& form) { Press(form, Qt::Key_D); },
                   "已加入收藏：Radio"},
        NoticeCase{"RemovedFromTheFavourites",
                   [](TForm1& form) {
                     Press(form, Qt::Key_D);
                     Press(form, Qt::Key_D);
                   },
                   "已移出收藏：Radio"},
        NoticeCase{"AFavouriteAlready",
                   [](TForm1& form) {
                     Press(form, Qt::Key_D);
                     form.Search->AddFavourite();
                   },
                   "已在收藏中：Radio"},
        NoticeCase{"SavingTheSong", [](TForm1& form) { Press(form, Qt::Key_S); },
                   "将保存这首歌：Singer - Song"},
        NoticeCase{"RecordingStarted", [](TForm1& form) { Press(form, Qt::Key_R); },
                   "开始录制"},
        NoticeCase{"RecordingStopped",
                   [](TForm1& form) {
                     Press(form, Qt::Key_R);
                     Press(form, Qt::Key_R);
                   },
                   "已停止录制"}),
    [](const auto& test) { return std::string(test.param.name); });

// A song saved is named with its file, and a click on the name opens the
// folder it is in.
TEST_F(KeysWindow, ASavedSongLinksToItsFolder) {
  Open();
  FolderOpener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "Open");
  const QString path = data.filePath(QStringLiteral("Singer - Song <1>.mp3"));
  emit form->Saver()->saved(path);
  EXPECT_EQ(Shown(), QStringLiteral("已保存：Singer - Song <1>.mp3"));
  EXPECT_EQ(form->Status->textFormat(), Qt::RichText);
  EXPECT_TRUE(form->Status->text().contains(QStringLiteral("&lt;1&gt;")));  // text, not markup
  QTest::mouseClick(form->Status, Qt::LeftButton, Qt::NoModifier, QPoint(5, form->Status->height() / 2));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(data.path())});
  EXPECT_EQ(form->Status->focusPolicy(), Qt::NoFocus);

  // The next notice is plain text again.
  form->Listener->StepVolume(1);
  EXPECT_EQ(form->Status->textFormat(), Qt::PlainText);
  EXPECT_TRUE(form->Status->ShownPlace().isEmpty());
}

// Never set, the volume streams open with is one half; set, it is kept
// for the next run.
TEST_F(KeysWindow, TheVolumeIsKeptAcrossRuns) {
  EXPECT_FLOAT_EQ(ListenerControls::StoredVolume(), 0.5f);
  Open();
  Play();
  EXPECT_FLOAT_EQ(fake_bass::VolumeOf(Channel), 0.5f);
  QTest::keyClick(form.get(), Qt::Key_Down, Qt::ControlModifier);
  QTest::keyClick(form.get(), Qt::Key_Down, Qt::ControlModifier);
  form.reset();  // the change still waiting is written as the window goes
  EXPECT_EQ(SettingsFile().value(QStringLiteral("playback/volume")).toString(), "0.4");

  Open();
  EXPECT_FLOAT_EQ(form->Model().Volume(), 0.4f);
  Play();
  EXPECT_FLOAT_EQ(fake_bass::VolumeOf(Channel), 0.4f);
}

// A kept volume that is no number, or out of bounds, opens nothing louder
// than full.
TEST_F(KeysWindow, AKeptVolumeOutOfBoundsIsBounded) {
  for (const auto& [stored, expected] :
       {std::pair{QVariant(QStringLiteral("loud")), 0.5f}, std::pair{QVariant(7.0), 1.0f},
        std::pair{QVariant(-1.0), 0.0f}}) {
    SettingsFile().setValue(QStringLiteral("playback/volume"), stored);
    EXPECT_FLOAT_EQ(ListenerControls::StoredVolume(), expected) << stored.toString().toStdString();
  }
}

// A storm of wheel events keeps the volume in bounds, leaves the window
// answering, and writes the settings file once the storm has passed.
TEST_F(KeysWindow, AWheelStormStaysInBoundsAndWritesOnce) {
  Open();
  Play();
  QElapsedTimer storm;
  storm.start();
  float lowest = 1.0f;
  float highest = 0.0f;
  for (int turn = 0; turn < 1000; ++turn) {
    Wheel(turn % 3 == 0 ? static_cast<QWidget*>(form->Button1) : form.get(), 120 * 7);
    highest = std::max(highest, form->Model().Volume());
  }
  EXPECT_FLOAT_EQ(highest, 1.0f);
  EXPECT_FLOAT_EQ(fake_bass::VolumeOf(Channel), 1.0f);
  for (int turn = 0; turn < 1000; ++turn) {
    Wheel(form->Edit1, -120 * 3);
    lowest = std::min(lowest, form->Model().Volume());
  }
  EXPECT_FLOAT_EQ(lowest, 0.0f);
  EXPECT_EQ(Shown(), QStringLiteral("音量 0%"));
  // Nothing written while the events came: the file waits for the storm
  // to pass.
  EXPECT_FALSE(SettingsFile().contains(QStringLiteral("playback/volume")));
  // The window still answers at once, and the storm itself took no long
  // time (a wide bound: it is 2,000 events on a loaded machine).
  bool answered = false;
  QTimer::singleShot(0, [&] { answered = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
  EXPECT_LT(storm.elapsed(), 30000);
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return SettingsFile().contains(QStringLiteral("playback/volume")); }, 10000));
  EXPECT_DOUBLE_EQ(SettingsFile().value(QStringLiteral("playback/volume")).toDouble(), 0.0);
}

}  // namespace

int main(int argc, char** argv) { return tolvera::testing::RunTests(argc, argv); }

#include "window_keys_test.moc"
