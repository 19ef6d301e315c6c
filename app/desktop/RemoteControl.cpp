// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/RemoteControl.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <cmath>

#include "desktop/AppIdentity.h"
#include "directory/StationSearch.h"
#include "Tolvera1Adaptor.h"
#include "Unit1.h"
#include "window/ListenerControls.h"

namespace {

// A running player answers at once; one that does not within this time is
// taken as hung, and the new launch plays by itself.
constexpr int kHandOverTimeoutMilliseconds = 5000;

// Serves both as the bus name and as the name of the first interface, through which addresses are
// handed over.
QString ServiceName() { return QString::fromLatin1(kApplicationId); }

}  // namespace

// The adaptor has to be a child before Publish() exports the object, since ExportAdaptors looks
// for adaptors among the children. The signals only ask for a look: changes then calls
// Properties() itself, and does nothing until Publish() has started it.
RemoteControl::RemoteControl(TForm1& controlled)
    : form(controlled),
      changes(new PropertyChanges(QString::fromLatin1(kRemoteControlPath),
                                  QString::fromLatin1(kRemoteInterface),
                                  [this] { return Properties(); }, this)) {
  new Tolvera1Adaptor(this);  // a child: goes with this object
  PlayerModel& model = form.Model();
  connect(&model, &PlayerModel::stateChanged, changes, &PropertyChanges::Changed);
  connect(&model, &PlayerModel::transportChanged, changes, &PropertyChanges::Changed);
  connect(&model, &PlayerModel::volumeChanged, changes, &PropertyChanges::Changed);
  connect(&model, &PlayerModel::addressChanged, changes, &PropertyChanges::Changed);
  connect(&model, &PlayerModel::heardChanged, changes, &PropertyChanges::Changed);
  // Without a saver Recording() stays false, so there is no change to listen for.
  if (form.Saver() != nullptr)
    connect(form.Saver(), &SongSaver::recordingChanged, changes, &PropertyChanges::Changed);
}

RemoteControl::~RemoteControl() {
  // When Publish() did not succeed, the name may belong to another player and is not ours to
  // release. Otherwise the name goes before the object, so that no launch finds the name with
  // nothing behind it.
  if (!published) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(ServiceName());
  bus.unregisterObject(QString::fromLatin1(kRemoteControlPath));
}

Publication RemoteControl::Publish() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Publication::NoBus;
  // The object first, so that a launch that sees the name finds it.
  if (!bus.registerObject(QString::fromLatin1(kRemoteControlPath), this,
                          QDBusConnection::ExportAdaptors |
                              QDBusConnection::ExportScriptableSlots))
    return Publication::NameTaken;
  if (!bus.registerService(ServiceName())) {
    // Withdrawn again, so that the player is either wholly on the bus or not at all.
    bus.unregisterObject(QString::fromLatin1(kRemoteControlPath));
    return Publication::NameTaken;
  }
  published = true;
  // The baseline is taken only now: what changed before this point is not signalled, and a client
  // reads the present values when it connects.
  changes->Start();
  return Publication::Published;
}

void RemoteControl::Open(const QString& address) {
  form.showNormal();
  form.raise();
  form.activateWindow();
  form.OpenAddress(address);
}

void RemoteControl::OpenStations(const QStringList& addresses) {
  // An empty list leaves the window alone, and front() needs an entry. Of A, B, C the form gets A
  // to open and B, C as fallbacks; of A alone, A and an empty list.
  if (addresses.isEmpty()) return;
  form.showNormal();
  form.raise();
  form.activateWindow();
  form.OpenAddress(addresses.front(), addresses.mid(1));
}

void RemoteControl::Quit() { form.close(); }

void RemoteControl::Play() { form.Button1->click(); }
void RemoteControl::Pause() { form.Listener->Pause(); }
void RemoteControl::Resume() { form.Listener->Resume(); }
void RemoteControl::PlayPause() { form.Listener->PlayPause(); }
void RemoteControl::Stop() { form.Listener->Stop(); }
void RemoteControl::SetVolume(double volume) { form.Listener->SetVolume(float(volume)); }
void RemoteControl::SaveSong() { form.Recorder->SaveSong(); }
void RemoteControl::ToggleRecording() { form.Recorder->ToggleRecording(); }

void RemoteControl::SetRecording(bool on) {
  form.Recorder->SetRecording(on ? SongSaver::Recording::On : SongSaver::Recording::Off);
}

void RemoteControl::AddFavourite() { form.Search->AddFavourite(); }
QString RemoteControl::CopyNowPlaying() { return form.NowPlayingLabel->Copy(); }

// As the media controls read it: rounded to six places, 0.3 reads as 0.3.
double RemoteControl::Volume() const {
  // A float of 0.3 widens to about 0.300000012; times a million and rounded it is 300000, and
  // divided again 0.3.
  return std::round(double(form.Model().Volume()) * 1e6) / 1e6;
}

// An Idle or Failed phase decides first, then a Paused or Stopped transport, and only then the
// remaining phases. So Buffering while Paused reads Paused, but Failed while Paused reads Failed.
QString RemoteControl::Status() const {
  const PlayerModel& model = form.Model();
  switch (model.Current().phase) {
    case PlayerModel::Phase::Idle:
      return QStringLiteral("Idle");
    case PlayerModel::Phase::Failed:
      return QStringLiteral("Failed");
    case PlayerModel::Phase::Opening:
    case PlayerModel::Phase::Buffering:
    case PlayerModel::Phase::Playing:
      break;
  }
  switch (model.CurrentTransport()) {
    case PlayerModel::Transport::Paused:
      return QStringLiteral("Paused");
    case PlayerModel::Transport::Stopped:
      return QStringLiteral("Stopped");
    case PlayerModel::Transport::Running:
      break;
  }
  switch (model.Current().phase) {
    case PlayerModel::Phase::Opening:
      return QStringLiteral("Opening");
    case PlayerModel::Phase::Buffering:
      return QStringLiteral("Buffering");
    // Only Playing is left here, as Idle and Failed have returned above.
    default:
      return QStringLiteral("Playing");
  }
}

QString RemoteControl::Address() const { return form.Model().Address(); }
QString RemoteControl::NowPlaying() const { return form.NowPlayingLabel->Line(); }

bool RemoteControl::Recording() const {
  return form.Saver() != nullptr &&
         form.Saver()->CurrentRecording() == SongSaver::Recording::On;
}

// The snapshot that changes compares. A property has to be listed here under its D-Bus name to be
// signalled at all, and needs a signal connected in the constructor to be noticed when it alone
// changes.
QVariantMap RemoteControl::Properties() const {
  return {{QStringLiteral("Volume"), Volume()},
          {QStringLiteral("Status"), Status()},
          {QStringLiteral("Address"), Address()},
          {QStringLiteral("NowPlaying"), NowPlaying()},
          {QStringLiteral("Recording"), Recording()}};
}

HandOver HandOverToRunningPlayer(const QString& address, const QStringList& fallbacks) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return HandOver::NoPlayer;
  QDBusConnectionInterface* names = bus.interface();
  // Asked before calling, because a call to a name that nobody holds can make the bus start a
  // program for it.
  if (names == nullptr || !names->isServiceRegistered(ServiceName()).value())
    return HandOver::NoPlayer;
  // A lone address goes to Open as a string. Address A with fallbacks B and C goes to OpenStations
  // as one argument, the list A, B, C.
  QDBusMessage call = QDBusMessage::createMethodCall(
      ServiceName(), QString::fromLatin1(kRemoteControlPath), ServiceName(),
      fallbacks.isEmpty() ? QStringLiteral("Open") : QStringLiteral("OpenStations"));
  if (fallbacks.isEmpty())
    call << address;
  else
    call << QVariant(QStringList{address} + fallbacks);
  // Blocks this launch until the answer or the timeout. Any error counts as no player, one from a
  // player that lacks the method included.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeoutMilliseconds);
  return reply.type() == QDBusMessage::ReplyMessage ? HandOver::Delivered
                                                    : HandOver::NoPlayer;
}

CommandHandOver HandCommandToRunningPlayer(const QString& method,
                                           const QVariantList& arguments) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return {};
  QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr || !names->isServiceRegistered(ServiceName()).value()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(
      ServiceName(), QString::fromLatin1(kRemoteControlPath),
      QString::fromLatin1(kRemoteInterface), method);
  call.setArguments(arguments);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeoutMilliseconds);
  if (reply.type() == QDBusMessage::ReplyMessage)
    return {CommandHandOver::Result::Delivered, {}};
  // A player that has gone meanwhile, or hangs, is no player; one that
  // answers with an error (older than the interface, say) refused.
  const QString error = reply.errorName();
  // These three give the default result, NoPlayer. Any other error, such as an unknown method, is
  // Refused and carries the player's message.
  if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    return {};
  return {CommandHandOver::Result::Refused, reply.errorMessage()};
}
