// SPDX-License-Identifier: GPL-3.0-or-later
// The player on the desktop's media controls: MPRIS2 on the session bus.
//
// Mpris registers the player as kMprisBusName (or, when another player of
// ours holds that name, the name with ".instance<pid>" added, as MPRIS
// allows) with the root interface org.mpris.MediaPlayer2 and the player
// interface org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2. Every
// property is read from the player model, the address box and the stream,
// so it has a real value from the start:
// - PlaybackStatus: Stopped before the first request, after a failure,
//   after Stop and once the stream has ended by itself (the model's
//   transport is Stopped then); Paused while the listener holds the
//   stream; else Playing (from the click on, while the stream opens and
//   buffers too).
// - Metadata: mpris:trackid a new object path for each song (each request,
//   each new title); xesam:title and xesam:artist as NowPlaying's PartsOf
//   says, with the model's station name standing in; xesam:album that
//   name, as players of radio stations give it; xesam:url the request's
//   address. A live station has no mpris:length.
// - Volume: the stream's, which later requests keep.
// Methods: Play resumes a paused stream where it paused, and otherwise,
// unless something plays, starts the box's address as a click does; Pause
// holds the stream; Stop frees it; OpenUri takes http and https addresses
// only (others fail with org.freedesktop.DBus.Error.InvalidArgs), shows
// them in the box and starts them; Raise shows and activates the window;
// Quit closes it as its close button does. Seeking and the track list are
// not offered.
// Changes go out as org.freedesktop.DBus.Properties.PropertiesChanged, all
// changes of one turn of the event loop in one signal, never for Position,
// which clients read when they need it.
//
// Threads: the UI thread; D-Bus calls reach it through Qt's event loop.
#ifndef TOLVERA_APP_MPRIS_H
#define TOLVERA_APP_MPRIS_H

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "play/PlayRequests.h"
#include "desktop/PropertyChanges.h"
#include "player/PlayerModel.h"

class QLineEdit;
class QWidget;

class Mpris : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  // What the media controls steer; all of it outlives this object.
  struct Player {
    QWidget* window;
    QLineEdit* addressBox;
    PlayerModel* model;
    PlayRequests* requests;
    std::function<void()> click;                   // as a click on "play"
    std::function<void(const QString&)> openAddress;  // as TForm1::OpenAddress
  };

  // Null when the environment names no session bus, when it cannot be
  // reached, or when the service cannot be registered: the player then
  // runs without media controls.
  static std::unique_ptr<Mpris> Start(Player player);
  // Leaves the bus.
  ~Mpris() override;

  // The name the service holds on the bus.
  const QString& BusName() const { return busName; }

  // What the adaptors answer and do.
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  double Volume() const;
  qlonglong Position() const;
  bool CanPlay() const;
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void SetVolume(double volume);
  // False, and nothing happens, unless uri is http or https; a D-Bus call
  // then gets an InvalidArgs error.
  bool OpenUri(const QString& uri);
  void Raise();
  void Quit();

 private:
  explicit Mpris(Player player);
  QVariantMap PlayerProperties() const;

  Player player;
  QString busName;
  // The player interface's changes, sent once the event loop comes round.
  PropertyChanges* changes;
};

#endif
