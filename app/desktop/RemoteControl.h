// SPDX-License-Identifier: GPL-3.0-or-later
// The running player on the session bus, so that a second launch (a
// playlist opened from the browser, a station link) plays in the window
// already open instead of starting a second player.
//
// Bus name kApplicationId, object kRemoteControlPath, two interfaces:
// - kRemoteInterface (io.github.tolvera.Tolvera1), the player's own: every
//   action the listener has in the window, each confirmed in the status
//   line as from the window, and what the window shows, as properties
//   (io.github.tolvera.Tolvera1.xml; its adaptor is generated from it);
// - kApplicationId, the first one, with only
//     Open(s address)  puts the address into the edit box and starts it as
//                      a click on "play" does, and raises the window
//     Quit()           closes the window, as the listener would
//     OpenStations(as addresses)
//                      as Open for the first address, with the others
//                      tried in turn when the one before does not open (a
//                      playlist file's stations)
//   kept as it was (OpenStations added), so that a launch of any version
//   hands its address over; a launch hands addresses over through it too,
//   so that it reaches a player older than the second interface.
//
// Changes of kRemoteInterface's properties go out as
// org.freedesktop.DBus.Properties.PropertiesChanged (PropertyChanges), those of one turn of
// the event loop in one signal.
//
// A launch with a command (tolvera --pause, see CommandLine.h) hands it to
// the running player through kRemoteInterface.
//
// Without a session bus the player runs as before, alone and unreachable.
//
// Threads: the UI thread; calls from the bus arrive through its event loop.
#ifndef TOLVERA_APP_REMOTECONTROL_H
#define TOLVERA_APP_REMOTECONTROL_H

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QStringList>

#include "desktop/PropertyChanges.h"

class TForm1;

inline constexpr char kRemoteControlPath[] = "/io/github/tolvera/Tolvera";
inline constexpr char kRemoteInterface[] = "io.github.tolvera.Tolvera1";

// Whether the bus name is taken on the session bus.
enum class Publication { Published, NameTaken, NoBus };

class RemoteControl : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.github.tolvera.Tolvera")
  // Read by the generated adaptor of kRemoteInterface.
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(QString Address READ Address)
  Q_PROPERTY(QString NowPlaying READ NowPlaying)
  Q_PROPERTY(bool Recording READ Recording)

 public:
  // Controls form, which must outlive this object.
  explicit RemoteControl(TForm1& form);
  // Leaves the bus name and the object.
  ~RemoteControl() override;

  // Puts the object on the session bus and takes the bus name.
  Publication Publish();

 public Q_SLOTS:
  // The first interface's; kRemoteInterface has them too.
  Q_SCRIPTABLE void Open(const QString& address);
  Q_SCRIPTABLE void OpenStations(const QStringList& addresses);
  Q_SCRIPTABLE void Quit();

 public:
  // kRemoteInterface's methods and properties, which the adaptor calls.
  void Play();
  void Pause();
  void Resume();
  void PlayPause();
  void Stop();
  void SetVolume(double volume);
  void SaveSong();
  void ToggleRecording();
  void SetRecording(bool on);
  void AddFavourite();
  QString CopyNowPlaying();
  double Volume() const;
  QString Status() const;
  QString Address() const;
  QString NowPlaying() const;
  bool Recording() const;

 private:
  QVariantMap Properties() const;

  TForm1& form;
  bool published = false;
  // kRemoteInterface's changes, sent once the event loop comes round and
  // the object is published.
  PropertyChanges* changes;
};

// What became of an address handed to a running player.
enum class HandOver { Delivered, NoPlayer };

// Hands address (and the fallbacks after it) to the player that holds the
// bus name, if there is one and it answers within a few seconds.
HandOver HandOverToRunningPlayer(const QString& address, const QStringList& fallbacks = {});

// What became of a command handed to a running player.
struct CommandHandOver {
  enum class Result { Delivered, NoPlayer, Refused };
  Result result = Result::NoPlayer;
  QString error;  // the player's answer when Refused
};

// Calls method of kRemoteInterface on the running player with arguments.
CommandHandOver HandCommandToRunningPlayer(const QString& method,
                                           const QVariantList& arguments);

#endif
