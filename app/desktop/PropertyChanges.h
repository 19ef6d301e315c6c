// SPDX-License-Identifier: GPL-3.0-or-later
// The org.freedesktop.DBus.Properties.PropertiesChanged signal of one
// interface of an exported object, sent in batches: each Changed() asks
// for a look once the event loop comes round, which compares the
// properties with those last sent and sends only what differs, in one
// signal. So one event's changes go out together, and a property that
// changed back meanwhile goes out not at all.
//
// Threads: the thread of the object that owns it (the UI thread).
#ifndef TOLVERA_APP_DESKTOP_PROPERTYCHANGES_H
#define TOLVERA_APP_DESKTOP_PROPERTYCHANGES_H

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

class PropertyChanges : public QObject {
  Q_OBJECT

 public:
  // read gives every property that may change, by name; path and
  // interface name the sender. Nothing is sent before Start().
  PropertyChanges(QString path, QString interface, std::function<QVariantMap()> read,
                  QObject* parent);

  // The properties as they are now count as sent, and changes go out from
  // here on (the object has been exported).
  void Start();
  // Something the properties are read from changed.
  void Changed();

 private:
  void Flush();

  const QString path;
  const QString interface;
  const std::function<QVariantMap()> read;
  QVariantMap sent;  // as last sent, or as at Start()
  bool started = false;
  bool flushQueued = false;
};

#endif
