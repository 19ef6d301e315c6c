// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus_clients.h"

#include <QTest>

#include "desktop/AppIdentity.h"

namespace tolvera::testing {
namespace {

const QString BusName = QString::fromLatin1(kMprisBusName);

}  // namespace

// Waits through qWaitFor, which keeps this thread's event loop turning: a player living in the
// test process can then answer the client, where a blocking waitForFinished() would leave the call
// unanswered until its timeout.
ClientRun RunClient(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  ClientRun run;
  if (!process.waitForStarted(10000)) {
    run.error = program + QStringLiteral(" did not start");
    return run;
  }
  bool ended = QTest::qWaitFor(
      [&] { return process.state() == QProcess::NotRunning; }, 20000);
  if (!ended) {
    // Reaps the killed client before its output is read and the local QProcess goes away.
    process.kill();
    process.waitForFinished();
  }
  // After a crash or kill, exitCode() means nothing, so -1 stands in and can't pass for a client's
  // own status.
  run.exitCode = ended && process.exitStatus() == QProcess::NormalExit
                     ? process.exitCode()
                     : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  run.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
  return run;
}

ClientRun Playerctl(QStringList arguments) {
  arguments.prepend(QStringLiteral("--player=tolvera"));
  return RunClient(QStringLiteral("playerctl"), arguments);
}

ClientRun Gdbus(const QString& method, const QStringList& arguments) {
  QStringList all = {QStringLiteral("call"), QStringLiteral("--session"),
                     QStringLiteral("--dest"), BusName,
                     QStringLiteral("--object-path"),
                     QStringLiteral("/org/mpris/MediaPlayer2"),
                     QStringLiteral("--method"), method};
  return RunClient(QStringLiteral("gdbus"), all + arguments);
}

QString BusProperty(const QString& interface, const QString& name) {
  ClientRun run = Gdbus(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                        {interface, name});
  if (run.exitCode != 0) return QStringLiteral("failed: ") + run.error;
  QString text = run.out;  // "(<value>,)"
  // Drops one character in front and two behind: "(<'Tolvera'>,)" has 14, so mid(1, 11) leaves
  // "<'Tolvera'>".
  if (text.startsWith(u'(') && text.endsWith(QStringLiteral(",)")))
    text = text.mid(1, text.size() - 3);
  return text;
}

// The exit code is dropped here; a playerctl that did not start gives an empty string.
QString PlaybackStatus() { return Playerctl({QStringLiteral("status")}).out; }

BusMonitor::BusMonitor() {
  QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
    // A half-received line stays in the process's buffer until its end arrives.
    while (process.canReadLine())
      lines << QString::fromUtf8(process.readLine()).trimmed();
  });
  // Line by line: gdbus writes to a pipe through stdio.
  process.start(QStringLiteral("stdbuf"),
                {QStringLiteral("-oL"), QStringLiteral("gdbus"),
                 QStringLiteral("monitor"), QStringLiteral("--session"),
                 QStringLiteral("--dest"), BusName});
}

// Ends the process while lines still exists: members are destroyed in reverse order, lines first,
// and the read handler appends to it.
BusMonitor::~BusMonitor() {
  process.kill();
  process.waitForFinished();
}

bool BusMonitor::Ready() { return WaitFor(QStringLiteral("is owned by")); }

// Lines already received count too, so call Take() before the action whose signal is awaited.
bool BusMonitor::WaitFor(const QString& text) {
  return QTest::qWaitFor([&] { return !Matching(text).isEmpty(); }, 10000);
}

QStringList BusMonitor::Matching(const QString& text) const {
  return lines.filter(text);
}

QStringList BusMonitor::Take() {
  QStringList changes = Matching(QStringLiteral("PropertiesChanged"));
  // The ownership line goes too, so Ready() belongs before the first Take().
  lines.clear();
  return changes;
}

}  // namespace tolvera::testing
