// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/PropertyChanges.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>
#include <utility>

// Compares snapshots of an interface's properties and signals the differences on the session bus.
// Changed queues at most one Flush, which reads anew, sends what differs and keeps the new
// snapshot. Start must come first: until then Changed does nothing.
PropertyChanges::PropertyChanges(QString objectPath, QString interfaceName,
                                 std::function<QVariantMap()> properties, QObject* parent)
    : QObject(parent), path(std::move(objectPath)), interface(std::move(interfaceName)),
      read(std::move(properties)) {}

void PropertyChanges::Start() {
  sent = read();
  started = true;
}

void PropertyChanges::Changed() {
  if (!started || flushQueued) return;
  flushQueued = true;
  QTimer::singleShot(0, this, &PropertyChanges::Flush);
}

void PropertyChanges::Flush() {
  // Cleared before the read, so that a Changed() arriving from here on queues another look instead
  // of being dropped.
  flushQueued = false;
  const QVariantMap now = read();
  QVariantMap changed;
  for (auto property = now.cbegin(); property != now.cend(); ++property) {
    if (sent.value(property.key()) != property.value())
      changed.insert(property.key(), property.value());
  }
  sent = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(
      path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
  signal << interface << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}
