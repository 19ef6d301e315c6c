// The real program when no sound device can be opened: the message, exit
// code 0, no window, and the library still freed on the way out.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

TEST(StartUp, NoSoundDeviceShowsTheMessageAndEndsWithZero) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  QString report = directory.filePath("report");
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("SDL_AUDIODRIVER", "bogus");
  environment.insert("LD_PRELOAD", TOLVERA_DIALOG_ANSWERER);
  // In a sanitizer build the preloaded library comes before the runtime,
  // which AddressSanitizer refuses by default.
  QString asan = environment.value("ASAN_OPTIONS");
  environment.insert("ASAN_OPTIONS",
                     asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
  environment.insert("TOLVERA_TEST_REPORT", report);
  program.setProcessEnvironment(environment);
  program.start(TOLVERA_BINARY, {});
  ASSERT_TRUE(program.waitForFinished(20000)) << "still running";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = file.readAll().split('\n');
  lines.removeAll(QByteArray());
  EXPECT_EQ(lines, QList<QByteArray>({
                       "box title=tolvera text=BASS 音频库初始化错误 icon=0 buttons=1024",
                       "BASS_Free",
                   }));
}

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
