// SPDX-License-Identifier: GPL-3.0-or-later
// The real program when no sound device can be opened: the message, exit
// code 0, no window, and the library still freed on the way out; and the
// language it speaks by the locale its environment names.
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

// The locale as the environment names it, LC_ALL before LC_MESSAGES before
// LANG: Chinese for a Chinese one, English for every other one and for C.
struct LocaleCase {
  const char* name;
  QList<std::pair<const char*, const char*>> variables;
  // What --help says the program is for, and its options' heading.
  const char* description;
  const char* options;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class HelpLanguage : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(HelpLanguage, FollowsTheLocale) {
  const LocaleCase& c = GetParam();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
    environment.remove(QString::fromLatin1(variable));
  for (const auto& [variable, value] : c.variables)
    environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(TOLVERA_BINARY, {"--help"});
  ASSERT_TRUE(program.waitForFinished(20000)) << "still running";
  EXPECT_EQ(program.exitCode(), 0);
  const QString help = QString::fromUtf8(program.readAllStandardOutput());
  EXPECT_TRUE(help.contains(QString::fromUtf8(c.description))) << help.toStdString();
  EXPECT_TRUE(help.contains(QString::fromUtf8(c.options))) << help.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, HelpLanguage,
    ::testing::Values(
        LocaleCase{"zh_CN", {{"LANG", "zh_CN.UTF-8"}}, "收听网络电台。", "选项："},
        LocaleCase{"zh_TW", {{"LANG", "zh_TW.UTF-8"}}, "收听网络电台。", "选项："},
        LocaleCase{"en_US", {{"LANG", "en_US.UTF-8"}}, "Listen to internet radio.", "Options:"},
        LocaleCase{"de_DE", {{"LANG", "de_DE.UTF-8"}}, "Listen to internet radio.", "Options:"},
        LocaleCase{"C", {{"LANG", "C"}}, "Listen to internet radio.", "Options:"},
        LocaleCase{"Unset", {}, "Listen to internet radio.", "Options:"},
        LocaleCase{"MessagesBeforeLang",
                   {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}},
                   "收听网络电台。", "选项："},
        LocaleCase{"AllBeforeMessages",
                   {{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "C"}},
                   "Listen to internet radio.", "Options:"}),
    [](const auto& test) { return std::string(test.param.name); });

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
