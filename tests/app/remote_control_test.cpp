// SPDX-License-Identifier: GPL-3.0-or-later
// The player's own D-Bus interface, driven by gdbus and by the player's
// command line (the real program, which hands its command over), against
// the window on the scripted stand-in of the audio library. Its launcher
// gives it a session bus of its own (dbus-run-session).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "bus_clients.h"
#include "desktop/AppIdentity.h"
#include "desktop/RemoteControl.h"
#include "directory/StationSearch.h"
#include "fake_bass.h"
#include "window/ListenerControls.h"
#include "window_harness.h"

namespace {

using tolvera::testing::ClientRun;
using tolvera::testing::RunClient;
using tolvera::testing::WindowRecorder;

// Runs the player's window inside the test process and drives it from child processes, gdbus or a
// second launch of the program, that reach it over the session bus. Open scripts the fake audio
// library, shows the window and, unless told otherwise, publishes its RemoteControl; Play then
// brings it to a known playing state. Results are read from both ends: properties through gdbus,
// and the window, clipboard and fake library directly. PropertyWatcher hears the change signals on
// a second bus connection.
const QString Done = QStringLiteral("缓冲完成，正在播放。");
const QString Station = QStringLiteral("http://127.0.0.1:1/a.mp3");
// Taken from the program's own constants, so these follow a change there.
// TheFirstInterfaceStillHandsOver spells the interface names out instead, and so fails when a
// published name changes.
const QString BusName = QString::fromLatin1(kApplicationId);
const QString Path = QString::fromLatin1(kRemoteControlPath);
const QString Interface = QString::fromLatin1(kRemoteInterface);

fake_bass::Opening Endless() {
  fake_bass::Opening opening;
  opening.passes = {{1000, 1000, 1}};
  return opening;
}

// A method of the player's object through gdbus call; interface.method.
ClientRun Call(const QString& method, const QStringList& arguments = {}) {
  // The object being called lives in this same process, so its event loop has to turn while gdbus
  // waits for the reply. Arguments are in gdbus's text form: a bare 0.4 for a number, <0.25> for a
  // variant.
  return RunClient(QStringLiteral("gdbus"),
                   QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                               QStringLiteral("--dest"), BusName, QStringLiteral("--object-path"),
                               Path, QStringLiteral("--method"), method} +
                       arguments);
}

// A property of the player's own interface, as gdbus prints it.
QString Property(const QString& name) {
  // A failed call comes back as text, so the caller's comparison fails and prints gdbus's error.
  ClientRun run = Call(QStringLiteral("org.freedesktop.DBus.Properties.Get"), {Interface, name});
  if (run.exitCode != 0) return QStringLiteral("failed: ") + run.error;
  return run.out;  // "(<value>,)"
}

// The program, run as a second launch.
ClientRun Launch(const QStringList& arguments) {
  return RunClient(QStringLiteral(TOLVERA_BINARY), arguments);
}

// gtest builds a new fixture for each test, so the data folder, recorder and window are never
// shared between tests.
class Remote : public ::testing::Test {
 protected:
  // Child processes inherit this environment by default; the English message matched in
  // ACommandWithoutARunningPlayerFails depends on it.
  static void SetUpTestSuite() {
    // The launches speak English, whatever the machine's locale.
    qputenv("LC_ALL", "C.UTF-8");
  }

  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    // Set before Open builds the window, so that the player starts on an empty data folder. The
    // count of exactly one favourite in TheActionsReachTheirTargets needs that.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }

  void Open(bool publish = true) {
    fake_bass::Reset(true, {Endless(), Endless(), Endless()});
    // Channel is no member of the fixture, so without this a test would start with the value the
    // last one left.
    Channel = 0;
    form = std::make_unique<TForm1>();
    recorder.Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    remote = std::make_unique<RemoteControl>(*form);
    // Without publishing, the window runs but a launch finds no player on the bus.
    if (publish) {
      ASSERT_EQ(remote->Publish(), Publication::Published);
    }
  }

  void TearDown() override {
    // The remote control was built on a reference to the form, so it goes first.
    remote.reset();
    form.reset();
  }

  // Plays the test's station with texts, and waits until it plays.
  void Play() {
    // Uses the window's own controls, so tests of the bus start from a state the bus had no part
    // in. The texts are sent only once Channel is playing; title "Song" and artist "Singer" become
    // the line "Singer - Song", and "Radio" is the name AddFavourite later reports.
    form->Edit1->setText(Station);
    form->Button1->click();
    ASSERT_TRUE(recorder.WaitForLast(Done));
    ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
    ASSERT_TRUE(fake_bass::SendTexts(Channel, {"Song", "Singer", "Radio"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->NowPlayingLabel->Line() == QStringLiteral("Singer - Song"); }));
  }

  QTemporaryDir data;
  WindowRecorder recorder;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<RemoteControl> remote;
};

TEST_F(Remote, PropertiesSayWhatTheWindowShows) {
  Open();
  EXPECT_EQ(Property(QStringLiteral("Status")), "(<'Idle'>,)");
  EXPECT_EQ(Property(QStringLiteral("Address")), "(<''>,)");
  EXPECT_EQ(Property(QStringLiteral("NowPlaying")), "(<''>,)");
  EXPECT_EQ(Property(QStringLiteral("Volume")), "(<0.5>,)");
  EXPECT_EQ(Property(QStringLiteral("Recording")), "(<false>,)");
  Play();
  EXPECT_EQ(Property(QStringLiteral("Status")), "(<'Playing'>,)");
  EXPECT_EQ(Property(QStringLiteral("Address")), "(<'" + Station + "'>,)");
  EXPECT_EQ(Property(QStringLiteral("NowPlaying")), "(<'Singer - Song'>,)");
  // Set through the property, as through the method.
  ClientRun set = Call(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                       {Interface, QStringLiteral("Volume"), QStringLiteral("<0.25>")});
  // Properties.Set takes a variant, hence the angle brackets around 0.25 above; SetVolume takes
  // the bare number.
  EXPECT_EQ(set.exitCode, 0) << set.error.toStdString();
  EXPECT_EQ(Property(QStringLiteral("Volume")), "(<0.25>,)");
  EXPECT_FLOAT_EQ(fake_bass::VolumeOf(Channel), 0.25f);
}

// The first interface stays as it was, so that a launch of an older player
// still hands its address over; the new one sits beside it.
TEST_F(Remote, TheFirstInterfaceStillHandsOver) {
  Open();
  ClientRun introspect = Call(QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"));
  // The closing quote belongs to the match: without it the name ending in Tolvera1 would satisfy
  // this check too.
  EXPECT_TRUE(introspect.out.contains(QStringLiteral("interface name=\"io.github.tolvera.Tolvera\"")))
      << introspect.out.toStdString();
  EXPECT_TRUE(introspect.out.contains(QStringLiteral("interface name=\"io.github.tolvera.Tolvera1\"")));
  ClientRun open = Call(QStringLiteral("io.github.tolvera.Tolvera.Open"), {Station});
  EXPECT_EQ(open.exitCode, 0) << open.error.toStdString();
  // The call's reply does not mean that the station plays yet, so the end of buffering is awaited.
  EXPECT_TRUE(recorder.WaitForLast(Done));
  EXPECT_EQ(form->Edit1->text(), Station);
}

// One action of the listener from the bus: the window it acts on, the
// method with gdbus's arguments, the same as a command line (null: none),
// and what the window then says and shows.
enum class Before { Nothing, Playing, Paused, Recording };

struct ActionCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  Before before;
  const char* method;
  QStringList arguments;
  QStringList commandLine;  // empty: no command-line form
  const char* status;       // the Status property afterwards
  // The whole text of the window's status line afterwards, compared exactly.
  const char* notice;
  // What gdbus prints for the reply; "()" is a method that returns nothing.
  const char* reply = "()";
};

// gtest finds this by argument type and prints the case's name in failures in place of its raw
// bytes.
void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }

enum class Via { Gdbus, CommandLine };

// Each case runs once per route against the same expectations, which holds the bus method and its
// command-line form to one behaviour.
class Actions : public Remote,
                public ::testing::WithParamInterface<std::tuple<ActionCase, Via>> {};

TEST_P(Actions, DoWhatTheWindowDoesAndSaySo) {
  const auto& [c, via] = GetParam();
  // Skips before Open, so no window is built for a case without a command line.
  if (via == Via::CommandLine && c.commandLine.isEmpty()) GTEST_SKIP() << "no command line";
  Open();
  if (c.before != Before::Nothing) Play();
  if (c.before == Before::Paused) form->Listener->Pause();
  if (c.before == Before::Recording) form->RecordAction->trigger();
  QGuiApplication::clipboard()->clear();

  ClientRun run = via == Via::Gdbus ? Call(Interface + u'.' + QLatin1String(c.method), c.arguments)
                                    : Launch(c.commandLine);
  ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
  if (via == Via::Gdbus) {
    EXPECT_EQ(run.out, QString::fromUtf8(c.reply));
  }
  // After Quit there is no status left to ask for, so the case's empty status and notice are not
  // compared. The wait allows the window to close after the reply has gone out.
  if (QString::fromLatin1(c.method) == QLatin1String("Quit")) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
    return;
  }
  const QString status = QString::fromLatin1(c.status);
  // Started from nothing, the station still has to buffer when the command returns. In the other
  // cases Play has already waited for that.
  if (status == QLatin1String("Playing") && c.before == Before::Nothing) {
    EXPECT_TRUE(recorder.WaitForLast(Done));
  }
  EXPECT_EQ(Property(QStringLiteral("Status")), "(<'" + status + "'>,)");
  EXPECT_EQ(form->Status->Shown(), QString::fromUtf8(c.notice));
}

// The bus takes volume as a fraction and the command line as a percentage: 0.4 and 40 both end at
// 40%. A fraction above 1 is held to full, so 7 shows 100%.
INSTANTIATE_TEST_SUITE_P(
    Cases, Actions,
    ::testing::Combine(
        ::testing::Values(
            ActionCase{"Pause", Before::Playing, "Pause", {}, {"--pause"}, "Paused", "已暂停"},
            ActionCase{"Resume", Before::Paused, "Resume", {}, {"--resume"}, "Playing", "继续播放"},
            ActionCase{"PlayPausePauses", Before::Playing, "PlayPause", {}, {"--play-pause"},
                       "Paused", "已暂停"},
            ActionCase{"PlayPauseResumes", Before::Paused, "PlayPause", {}, {"--play-pause"},
                       "Playing", "继续播放"},
            ActionCase{"PlayPauseWithNothingPlays", Before::Nothing, "PlayPause", {}, {},
                       "Playing", ""},
            ActionCase{"Play", Before::Nothing, "Play", {}, {"--play"}, "Playing", ""},
            ActionCase{"Stop", Before::Playing, "Stop", {}, {"--stop"}, "Stopped", "已停止"},
            ActionCase{"PauseWithNothing", Before::Nothing, "Pause", {}, {"--pause"}, "Idle",
                       "没有正在播放的电台"},
            ActionCase{"SetVolume", Before::Playing, "SetVolume", {"0.4"}, {"--volume", "40"},
                       "Playing", "音量 40%"},
            ActionCase{"SetVolumeAboveFull", Before::Playing, "SetVolume", {"7"}, {}, "Playing",
                       "音量 100%"},
            ActionCase{"SaveSong", Before::Playing, "SaveSong", {}, {"--save-song"}, "Playing",
                       "将保存这首歌：Singer - Song"},
            ActionCase{"Record", Before::Playing, "SetRecording", {"true"}, {"--record"},
                       "Playing", "开始录制"},
            ActionCase{"StopRecording", Before::Recording, "SetRecording", {"false"},
                       {"--stop-recording"}, "Playing", "已停止录制"},
            ActionCase{"ToggleRecording", Before::Playing, "ToggleRecording", {}, {}, "Playing",
                       "开始录制"},
            ActionCase{"AddFavourite", Before::Playing, "AddFavourite", {}, {"--add-favourite"},
                       "Playing", "已加入收藏：Radio"},
            ActionCase{"CopyNowPlaying", Before::Playing, "CopyNowPlaying", {}, {}, "Playing",
                       "已复制：Singer - Song", "('Singer - Song',)"},
            ActionCase{"Open", Before::Nothing, "Open", {"http://127.0.0.1:1/b.mp3"}, {},
                       "Playing", ""},
            ActionCase{"Quit", Before::Playing, "Quit", {}, {"--quit"}, "", ""}),
        ::testing::Values(Via::Gdbus, Via::CommandLine)),
    [](const auto& test) {
      // Gives names such as Pause_Gdbus and Pause_CommandLine; the suffix keeps the two runs of a
      // case apart, as gtest requires unique names.
      return std::string(std::get<0>(test.param).name) +
             (std::get<1>(test.param) == Via::Gdbus ? "_Gdbus" : "_CommandLine");
    });

// The effects the status line does not show.
TEST_F(Remote, TheActionsReachTheirTargets) {
  Open();
  Play();
  EXPECT_EQ(Call(Interface + QStringLiteral(".CopyNowPlaying")).exitCode, 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Singer - Song");
  EXPECT_EQ(Call(Interface + QStringLiteral(".AddFavourite")).exitCode, 0);
  // Read from the window's own list, not from a reply.
  EXPECT_EQ(form->Search->Stations().Favourites().size(), 1);
  EXPECT_EQ(Launch({QStringLiteral("--record")}).exitCode, 0);
  EXPECT_EQ(Property(QStringLiteral("Recording")), "(<true>,)");
  EXPECT_TRUE(form->RecordAction->isChecked());
  EXPECT_EQ(Launch({QStringLiteral("--volume"), QStringLiteral("12.5")}).exitCode, 0);
  // A percentage may have a fraction: 12.5 reaches the channel as 0.125.
  EXPECT_FLOAT_EQ(fake_bass::VolumeOf(Channel), 0.125f);
}

// Collects the PropertiesChanged signals of the player's own interface, on
// a connection of its own.
class PropertyWatcher : public QObject {
  Q_OBJECT

 public:
  // A named connection of its own makes the signals travel over the bus as they would to another
  // program. The SLOT text must match the signature of Changed, or connect returns false, which
  // the test asserts on.
  PropertyWatcher()
      : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                          QStringLiteral("watcher"))) {
    connected = bus.connect(BusName, Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(Changed(QString, QVariantMap, QStringList)));
  }
  // Frees the name; connectToBus would otherwise hand a later watcher this same connection.
  ~PropertyWatcher() override { QDBusConnection::disconnectFromBus(QStringLiteral("watcher")); }

  // Waits until a signal has said name is value.
  bool WaitFor(const QString& name, const QVariant& value) {
    // Searches every signal collected so far, so one that came before this call counts too.
    // qWaitFor keeps the event loop running, which is what lets Changed be called meanwhile, and
    // gives up after its default timeout.
    return QTest::qWaitFor([&] {
      // A signal that lacks name yields an invalid QVariant, which does not equal the value
      // sought.
      for (const QVariantMap& changed : seen)
        if (changed.value(name) == value) return true;
      return false;
    });
  }

  bool connected = false;
  QList<QVariantMap> seen;

 public slots:
  void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // PropertiesChanged names the interface it speaks for in its first argument; others are
    // dropped. The list of invalidated names is ignored, so a property counts only when its new
    // value is sent along.
    if (interface == Interface) seen << changed;
  }

 private:
  QDBusConnection bus;
};

TEST_F(Remote, ChangesAreSignalled) {
  Open();
  // Must exist before Play, as the bus does not repeat signals for late subscribers.
  PropertyWatcher watcher;
  ASSERT_TRUE(watcher.connected);
  Play();
  EXPECT_TRUE(watcher.WaitFor(QStringLiteral("Status"), QStringLiteral("Playing")));
  EXPECT_TRUE(watcher.WaitFor(QStringLiteral("Address"), Station));
  EXPECT_TRUE(watcher.WaitFor(QStringLiteral("NowPlaying"), QStringLiteral("Singer - Song")));
  form->Listener->Pause();
  EXPECT_TRUE(watcher.WaitFor(QStringLiteral("Status"), QStringLiteral("Paused")));
  form->Listener->SetVolume(0.25f);
  // 0.25 is exact in both float and double, so the value survives the widening and compares equal.
  EXPECT_TRUE(watcher.WaitFor(QStringLiteral("Volume"), 0.25));
  form->RecordAction->trigger();
  EXPECT_TRUE(watcher.WaitFor(QStringLiteral("Recording"), true));
}

// With no player on the bus a command has nowhere to go: the launch says
// so and fails, and opens no window of its own.
TEST_F(Remote, ACommandWithoutARunningPlayerFails) {
  Open(false);
  ClientRun run = Launch({QStringLiteral("--pause")});
  EXPECT_EQ(run.exitCode, 1);
  // Only the end is matched, which leaves room for a prefix before the message.
  EXPECT_TRUE(run.error.endsWith(QStringLiteral("No Tolvera is running."))) << run.error.toStdString();
  // The unpublished window in this process is still at request 0: the failed command started
  // nothing in it.
  EXPECT_EQ(form->Model().Current().request, 0u);
}

}  // namespace

// The moc include after main supplies PropertyWatcher's meta-object code, needed because its
// Q_OBJECT class is defined in a .cpp file.
int main(int argc, char** argv) { return tolvera::testing::RunTests(argc, argv); }

#include "remote_control_test.moc"
