// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvera: a small player for internet radio streams.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>

#include "desktop/AppIdentity.h"
#include "desktop/CommandLine.h"
#include "desktop/RemoteControl.h"
#include "play/AudioLibrary.h"
#include "StartupMarks.h"
#include "window/Translations.h"
#include "Unit1.h"

namespace {

void Print(std::FILE* to, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), to);
  std::fflush(to);
}

// The icon theme's icon by the application id, as the desktop file names
// it; the rendered icon built into the program where no theme has it.
QIcon ApplicationIcon() {
  QIcon builtIn;
  for (const char* size : {"48", "64", "128"}) {
    builtIn.addFile(QStringLiteral(":/icons/%1x%1/%2.png")
                        .arg(QLatin1String(size), QLatin1String(kApplicationId)));
  }
  return QIcon::fromTheme(QString::fromLatin1(kApplicationId), builtIn);
}

// A command goes to the player already running; without one there is
// nothing to steer, and the launch says so and fails.
int HandCommand(const CommandLine& line) {
  const CommandHandOver handOver = HandCommandToRunningPlayer(line.method, line.arguments);
  switch (handOver.result) {
    case CommandHandOver::Result::Delivered:
      return 0;
    case CommandHandOver::Result::NoPlayer:
      Print(stderr, QCoreApplication::translate("CommandLine", "没有正在运行的 Tolvera。") +
                        QLatin1Char('\n'));
      return 1;
    case CommandHandOver::Result::Refused:
      Print(stderr, QCoreApplication::translate("CommandLine", "正在运行的 Tolvera 拒绝了命令：%1")
                            .arg(handOver.error) +
                        QLatin1Char('\n'));
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  MarkStartup("main");
  QApplication Application(argc, argv);
  MarkStartup("application");
  QApplication::setApplicationVersion(QStringLiteral(TOLVERA_VERSION));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  InstallTranslations();
  MarkStartup("translations");

  const CommandLine line = ParseCommandLine(QApplication::arguments());
  switch (line.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
      Print(stdout, line.message);
      return 0;
    case CommandLine::Action::Fail:
      Print(stderr, line.message + QLatin1Char('\n'));
      return 1;
    case CommandLine::Action::Command:
      return HandCommand(line);
    case CommandLine::Action::Run:
      break;
  }
  // An address goes to the player already running, if there is one.
  if (!line.address.isEmpty() &&
      HandOverToRunningPlayer(line.address, line.fallbacks) == HandOver::Delivered)
    return 0;
  MarkStartup("command-line");

  // The sound server's connection is made while the window is built.
  AudioLibraryStart audioLibrary;
  // Runs FormCreate, which waits for BASS_Init; the media controls and the
  // library's network part follow the window.
  TForm1 form(nullptr, TForm1::ServicesStart::FromEventLoop);
  if (!form.Initialised()) return 0;  // the message has been shown
  MarkStartup("window");
  RemoteControl remote(form);
  // The name may have been taken since the look above: by a player
  // launched at the same moment, which then gets the address; so with an
  // address the name is taken before the window shows. Taken by a player
  // without one, or taken while this one has no address, this player runs
  // on by itself, as it did before the bus: without an address nothing
  // waits for the name, which is taken once the window is up.
  if (line.address.isEmpty()) {
    QTimer::singleShot(0, &remote, [&remote] { remote.Publish(); });
  } else if (remote.Publish() == Publication::NameTaken &&
             HandOverToRunningPlayer(line.address, line.fallbacks) == HandOver::Delivered) {
    return 0;
  }
  MarkStartup("published");
  form.show();
  MarkStartup("shown");
  // The icon once the window is up: looking it up in the icon theme and
  // reading its images take longer than the rest of the window, and the
  // window's frame takes it as well a moment later.
  QTimer::singleShot(0, [] { QApplication::setWindowIcon(ApplicationIcon()); });
  if (!line.address.isEmpty()) form.OpenAddress(line.address, line.fallbacks);
  QApplication::exec();
  return 0;
}
