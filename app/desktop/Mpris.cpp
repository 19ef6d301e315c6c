// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Mpris.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cmath>

#include "desktop/AppIdentity.h"
#include "play/AudioLibrary.h"
#include "player/NowPlaying.h"
#include "api/tolvera.h"

namespace {

// Puts the player on the session bus under the MPRIS interfaces, so that desktop controls can read
// and steer it. Start builds one Mpris object, hangs the two adaptors on it and registers first
// the object, then the name. The adaptors hold no state: they forward calls to Mpris, which reads
// the player model when asked and passes actions to the play requests or the window. Signals of
// the model and the address box go to PropertyChanges, which is given PlayerProperties to collect
// the current values.
const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString RootInterface = QStringLiteral("org.mpris.MediaPlayer2");
// The same text stands as a literal in PlayerAdaptor's class info, since moc cannot read a
// constant there; the two must change together.
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// MPRIS's own path for "no track".
const QString NoTrack =
    QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// The song's number is appended, so song 7 becomes a path ending in /track/7. Such a path never
// equals NoTrack.
const QString TrackPrefix = QStringLiteral("/io/github/tolvera/Tolvera/track/");

// org.mpris.MediaPlayer2: the application.
class RootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  // The service is the adaptor's QObject parent and deletes it, so the plain pointer stays valid
  // for the adaptor's life.
  explicit RootAdaptor(Mpris* service) : QDBusAbstractAdaptor(service), mpris(service) {}

  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Tolvera"); }
  QString DesktopEntry() const { return QString::fromLatin1(kApplicationId); }
  QStringList SupportedUriSchemes() const {
    // These have to agree with Plays, which decides what OpenUri accepts.
    return {QStringLiteral("http"), QStringLiteral("https")};
  }
  QStringList SupportedMimeTypes() const {
    return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/aac"),
            QStringLiteral("audio/ogg"), QStringLiteral("audio/x-scpls"),
            QStringLiteral("audio/x-mpegurl")};
  }

 public slots:
  void Raise() { mpris->Raise(); }
  void Quit() { mpris->Quit(); }

 private:
  Mpris* mpris;
};

// org.mpris.MediaPlayer2.Player: playback.
class PlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ No)
  Q_PROPERTY(bool CanGoPrevious READ No)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ Yes)
  Q_PROPERTY(bool CanSeek READ No)
  Q_PROPERTY(bool CanControl READ Yes)

 public:
  explicit PlayerAdaptor(Mpris* service)
      : QDBusAbstractAdaptor(service), mpris(service) {}

  QString PlaybackStatus() const { return mpris->PlaybackStatus(); }
  // Also the getter of MinimumRate and MaximumRate, so clients see a range with a single speed in
  // it.
  double Rate() const { return 1.0; }
  void SetRate(double) {}  // a live station plays at its own speed only
  QVariantMap Metadata() const { return mpris->Metadata(); }
  double Volume() const { return mpris->Volume(); }
  void SetVolume(double volume) { mpris->SetVolume(volume); }
  qlonglong Position() const { return mpris->Position(); }
  bool CanPlay() const { return mpris->CanPlay(); }
  // Yes and No are shared getters for the properties whose answer is fixed.
  bool Yes() const { return true; }
  bool No() const { return false; }

 public slots:
  // The interface requires these methods. They do nothing, in keeping with CanGoNext,
  // CanGoPrevious and CanSeek, which are false.
  void Next() {}
  void Previous() {}
  void Pause() { mpris->Pause(); }
  void PlayPause() { mpris->PlayPause(); }
  void Stop() { mpris->Stop(); }
  void Play() { mpris->Play(); }
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  // The interface's method returns nothing, so the bool is dropped; a refusal reaches the client
  // as the error reply that Mpris::OpenUri sends.
  void OpenUri(const QString& uri) { mpris->OpenUri(uri); }

 signals:
  void Seeked(qlonglong position);

 private:
  Mpris* mpris;
};

bool Plays(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Whether the environment names a session bus, as libdbus finds one: by
// its address, or by the user's bus socket in the runtime directory.
// Without either, QtDBus is left alone: it would start its thread for
// nothing, and libdbus might launch a bus of its own for the X display.
bool SessionBusNamed() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

// Returns null when there is no bus to use or a registration fails, and the player then runs
// without media controls. A service given up halfway is destroyed by its unique_ptr.
std::unique_ptr<Mpris> Mpris::Start(Player player) {
  if (!SessionBusNamed()) return nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  std::unique_ptr<Mpris> service(new Mpris(std::move(player)));
  // Neither adaptor is stored: each attaches itself to the service as its child. They are made
  // before the object is registered, so that no client finds it without its interfaces.
  new RootAdaptor(service.get());
  new PlayerAdaptor(service.get());
  // The object goes first because clients may call as soon as the name appears, and must then find
  // something at the path.
  if (!bus.registerObject(ObjectPath, service.get())) return nullptr;
  QString name = QString::fromLatin1(kMprisBusName);
  if (!bus.registerService(name)) {
    // Another player already holds the plain name. Process 4321 would then register
    // org.mpris.MediaPlayer2.tolvera.instance4321.
    name += QStringLiteral(".instance") +
            QString::number(QCoreApplication::applicationPid());
    if (!bus.registerService(name)) {
      // Undone by hand, since busName is still empty and the destructor skips its clean-up in that
      // case.
      bus.unregisterObject(ObjectPath);
      return nullptr;
    }
  }
  // Set last: a name here tells the destructor that both the object and the name are registered.
  service->busName = name;
  return service;
}

// The function given to changes reads through player, so player must be set before it is first
// called. Passing this as parent ties the life of changes to the service.
Mpris::Mpris(Player steered)
    : player(std::move(steered)),
      changes(new PropertyChanges(ObjectPath, PlayerInterface,
                                  [this] { return PlayerProperties(); }, this)) {
  changes->Start();
  PlayerModel* model = player.model;
  // These connections cover what PlayerProperties reads: status from state and transport, metadata
  // from address, heard song and station name, then the volume. A property that draws on something
  // new needs its signal connected here too.
  connect(model, &PlayerModel::stateChanged, changes, &PropertyChanges::Changed);
  connect(model, &PlayerModel::addressChanged, changes, &PropertyChanges::Changed);
  connect(model, &PlayerModel::volumeChanged, changes, &PropertyChanges::Changed);
  connect(model, &PlayerModel::transportChanged, changes, &PropertyChanges::Changed);
  connect(model, &PlayerModel::heardChanged, changes, &PropertyChanges::Changed);
  connect(model, &PlayerModel::stationNameChanged, changes, &PropertyChanges::Changed);
  // CanPlay depends on the text in the box, which is not part of the model.
  connect(player.addressBox, &QLineEdit::textChanged, changes, &PropertyChanges::Changed);
}

Mpris::~Mpris() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Empty when Start gave up before the end; there is nothing left to take back then.
  if (busName.isEmpty()) return;
  bus.unregisterObject(ObjectPath);
  bus.unregisterService(busName);
}

QString Mpris::PlaybackStatus() const {
  const PlayerModel& model = *player.model;
  // The phase is judged before the transport: a failed request reads as Stopped even if its
  // transport is still Running. Other phases with a running transport read as Playing. Play, Pause
  // and PlayPause compare these same words, so a changed spelling would alter their behaviour too.
  PlayerModel::Phase phase = model.Current().phase;
  if (phase == PlayerModel::Phase::Idle || phase == PlayerModel::Phase::Failed)
    return QStringLiteral("Stopped");
  switch (model.CurrentTransport()) {
    case PlayerModel::Transport::Stopped:
      return QStringLiteral("Stopped");
    case PlayerModel::Transport::Paused:
      return QStringLiteral("Paused");
    case PlayerModel::Transport::Running:
      break;
  }
  return QStringLiteral("Playing");
}

QVariantMap Mpris::Metadata() const {
  const PlayerModel& model = *player.model;
  QVariantMap metadata;
  // Request number 0 means that nothing has been started, so the track id is the one entry.
  if (model.Current().request == 0) {
    metadata.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(NoTrack)));
    return metadata;
  }
  // Wrapped as an object path because MPRIS gives the track id that D-Bus type; a plain string
  // would go out with the wrong one.
  metadata.insert(QStringLiteral("mpris:trackid"),
                  QVariant::fromValue(QDBusObjectPath(
                      TrackPrefix + QString::number(model.Song()))));
  metadata.insert(QStringLiteral("xesam:url"), model.Address());
  SongParts song = PartsOf(model.Heard(), model.Name().text);
  // A live station has no album, so this entry carries the station's name.
  metadata.insert(QStringLiteral("xesam:album"), model.Name().text);
  // An unknown title or artist is left out, not sent as empty text.
  if (!song.title.isEmpty())
    metadata.insert(QStringLiteral("xesam:title"), song.title);
  if (!song.artists.isEmpty())
    metadata.insert(QStringLiteral("xesam:artist"), song.artists);
  return metadata;
}

// The model keeps a float: rounded to six places, 0.3 reads as 0.3 again.
double Mpris::Volume() const {
  // For example, 0.3 as a float widens to about 0.300000012; times 1e6 and rounded that is 300000,
  // and divided again 0.3.
  return std::round(double(player.model->Volume()) * 1e6) / 1e6;
}

// The stream's heard position in microseconds, or 0 without a stream or when the library reports
// an error. The error value is tested before the arithmetic, which would turn it into a
// meaningless time. Multiplying before dividing keeps parts of a second: at 44.1 kHz, 22050 frames
// give 500000.
qlonglong Mpris::Position() const {
  HSTREAM stream = Channel;
  if (stream == 0) return 0;
  QWORD heard = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD);
  if (heard == QW_ERROR) return 0;
  // Microseconds; a QWORD of frames at 44.1 kHz overflows nothing here.
  return qlonglong(heard * 1000000 / OutputRate);
}

// Tells whether the box holds more than blanks, not whether the address would open.
bool Mpris::CanPlay() const {
  return !player.addressBox->text().trimmed().isEmpty();
}

// Tries to resume a paused stream first, and otherwise starts the address in the box as a click
// does. Asking for the status as well as the transport matters when a paused request has failed:
// that reads as Stopped, so it is started anew and not resumed.
void Mpris::Play() {
  if (player.model->CurrentTransport() == PlayerModel::Transport::Paused &&
      PlaybackStatus() == QLatin1String("Paused") &&
      player.requests->Resume() == PlayRequests::Outcome::Done)
    return;
  // A click would supersede the stream that is playing, so Play during playback does nothing.
  if (PlaybackStatus() == QLatin1String("Playing")) return;
  if (!CanPlay()) return;
  // A stream that could not resume is started anew, live.
  player.click();
}

void Mpris::Pause() {
  if (PlaybackStatus() != QLatin1String("Playing")) return;
  player.requests->Pause();
}

void Mpris::PlayPause() {
  // Anything but Playing leads to Play, so the key also starts a stopped player.
  if (PlaybackStatus() == QLatin1String("Playing")) {
    Pause();
  } else {
    Play();
  }
}

void Mpris::Stop() {
  // This looks at the transport and not at PlaybackStatus, so a failed request that was not yet
  // stopped is still passed to Stop.
  if (player.model->Current().request == 0 ||
      player.model->CurrentTransport() == PlayerModel::Transport::Stopped)
    return;
  player.requests->Stop();
}

void Mpris::SetVolume(double volume) {
  // Clients may send any number: 1.5 becomes 1.0 and -0.2 becomes 0.0.
  player.requests->SetVolume(float(qBound(0.0, volume, 1.0)));
}

// Returns whether the address was passed on. Direct callers get just the result; a call from the
// bus also gets an error reply, which can be sent only while such a call is being handled, hence
// the calledFromDBus test.
bool Mpris::OpenUri(const QString& uri) {
  if (!Plays(QUrl(uri.trimmed()))) {
    // Qt gives the call's context to the object the adaptors belong to.
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs,
                     QStringLiteral("only http and https addresses play"));
    return false;
  }
  player.openAddress(uri);
  return true;
}

void Mpris::Raise() {
  QWidget* window = player.window;
  window->show();
  // Clears the minimised flag alone, so a maximised window comes back maximised.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

// Goes through the window's own close, so the shutdown order kept there applies to a client's
// request as well.
void Mpris::Quit() { player.window->close(); }

// Every property of the player interface that changes, without Position.
QVariantMap Mpris::PlayerProperties() const {
  // The keys must match the property names in PlayerAdaptor. The values come from the same
  // getters, so what is collected here agrees with what a client reads.
  return {{QStringLiteral("PlaybackStatus"), PlaybackStatus()},
          {QStringLiteral("Metadata"), Metadata()},
          {QStringLiteral("Volume"), Volume()},
          {QStringLiteral("CanPlay"), CanPlay()}};
}

#include "Mpris.moc"
