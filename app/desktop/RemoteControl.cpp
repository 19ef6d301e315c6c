#include "desktop/RemoteControl.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "desktop/AppIdentity.h"
#include "Unit1.h"

namespace {

// A running player answers at once; one that does not within this time is
// taken as hung, and the new launch plays by itself.
constexpr int kHandOverTimeoutMilliseconds = 5000;

QString ServiceName() { return QString::fromLatin1(kApplicationId); }

}  // namespace

RemoteControl::RemoteControl(TForm1& controlled) : form(controlled) {}

RemoteControl::~RemoteControl() {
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
                          QDBusConnection::ExportScriptableSlots))
    return Publication::NameTaken;
  if (!bus.registerService(ServiceName())) {
    bus.unregisterObject(QString::fromLatin1(kRemoteControlPath));
    return Publication::NameTaken;
  }
  published = true;
  return Publication::Published;
}

void RemoteControl::Open(const QString& address) {
  form.showNormal();
  form.raise();
  form.activateWindow();
  form.OpenAddress(address);
}

void RemoteControl::Quit() { form.close(); }

HandOver HandOverToRunningPlayer(const QString& address) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return HandOver::NoPlayer;
  QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr || !names->isServiceRegistered(ServiceName()).value())
    return HandOver::NoPlayer;
  QDBusMessage call = QDBusMessage::createMethodCall(
      ServiceName(), QString::fromLatin1(kRemoteControlPath), ServiceName(),
      QStringLiteral("Open"));
  call << address;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeoutMilliseconds);
  return reply.type() == QDBusMessage::ReplyMessage ? HandOver::Delivered
                                                    : HandOver::NoPlayer;
}
