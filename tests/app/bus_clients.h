// SPDX-License-Identifier: GPL-3.0-or-later
// The media controls' real clients, run from a window's test: playerctl,
// gdbus calls and gdbus monitor, on the session bus the test was started
// with. Each client runs to its end while the test's event loop serves the
// bus, as the player's calls need it.
#ifndef TOLVERA_TESTS_APP_BUS_CLIENTS_H
#define TOLVERA_TESTS_APP_BUS_CLIENTS_H

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tolvera::testing {

struct ClientRun {
  int exitCode = -1;  // -1: did not start, crashed or hung
  QString out;        // trimmed
  QString error;
};

ClientRun RunClient(const QString& program, const QStringList& arguments);
// playerctl on the player.
ClientRun Playerctl(QStringList arguments);
// A method of the player's object, through gdbus call.
ClientRun Gdbus(const QString& method, const QStringList& arguments = {});
// A property as gdbus prints it, e.g. "<'Tolvera'>", or "failed: ...".
QString BusProperty(const QString& interface, const QString& name);
// playerctl status: "Playing", "Paused" or "Stopped".
QString PlaybackStatus();

// gdbus monitor of the player's signals, read line by line.
class BusMonitor {
 public:
  BusMonitor();
  ~BusMonitor();
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  // Waits until gdbus has subscribed.
  bool Ready();
  // Waits until a line holds text; false after ten seconds.
  bool WaitFor(const QString& text);
  QStringList Matching(const QString& text) const;
  // The PropertiesChanged signals seen, and forgets every line.
  QStringList Take();

 private:
  QProcess process;
  QStringList lines;
};

}  // namespace tolvera::testing

#endif
