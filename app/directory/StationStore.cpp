// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <optional>

namespace {

// Turns the two station lists into one versioned JSON document and back. Loading accepts the
// document as a whole or not at all: size, syntax, version and both lists must pass before the
// caller's lists are filled, otherwise the file is renamed aside. Saving leaves the old file in
// place until the commit. Nothing is cached between calls; the object holds just the path.
constexpr int DocumentVersion = 1;
// A file larger than this is no list of a listener's stations.
constexpr qint64 FileLimit = 4 * 1024 * 1024;

QJsonArray ToJson(const QList<StationEntry>& entries) {
  QJsonArray array;
  for (const StationEntry& entry : entries) {
    QJsonObject object{{QStringLiteral("name"), entry.name},
                       {QStringLiteral("address"), entry.address}};
    // Left out when empty; FromJson reads a missing key as an empty string, so the entry comes
    // back the same.
    if (!entry.directoryId.isEmpty())
      object.insert(QStringLiteral("stationuuid"), entry.directoryId);
    array.append(object);
  }
  return array;
}

std::optional<QList<StationEntry>> FromJson(const QJsonValue& value) {
  // A document without this list is still good and gives an empty one; a null or any other type
  // refuses it.
  if (value.isUndefined()) return QList<StationEntry>{};
  if (!value.isArray()) return std::nullopt;
  QList<StationEntry> entries;
  for (const QJsonValue& item : value.toArray()) {
    const QJsonObject object = item.toObject();
    StationEntry entry{object.value(u"name").toString(),
                       object.value(u"address").toString(),
                       object.value(u"stationuuid").toString()};
    // One bad entry refuses the whole list, and with it the document, so that a later Save cannot
    // write back a shortened list.
    if (!item.isObject() || entry.address.isEmpty()) return std::nullopt;
    if (entry.name.isEmpty()) entry.name = entry.address;
    entries << entry;
  }
  return entries;
}

// A name beside path that no file has yet.
QString AsideName(const QString& path) {
  const QString stem = path + QStringLiteral(".unreadable-") +
                       QDateTime::currentDateTimeUtc().toString(
                           QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = stem;
  // If the stem is taken, tries stem-2, then stem-3, until a name is free.
  for (int number = 2; QFileInfo::exists(name); ++number)
    name = stem + u'-' + QString::number(number);
  return name;
}

}  // namespace

StationStore::StationStore()
    : StationStore(QStandardPaths::writableLocation(
                       QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/tolvera/stations.json")) {}

StationStore::StationStore(const QString& file) : path(file) {}

StationStore::Loaded StationStore::Load(StoredStations& stations) const {
  stations = {};
  QFile file(path);
  if (!file.exists()) return Loaded::Missing;
  if (!file.open(QIODevice::ReadOnly)) return Loaded::Unreadable;
  // The one byte beyond the limit shows that a file is too large without reading it all: 4194304
  // bytes pass, 4194305 are refused.
  const QByteArray bytes = file.read(FileLimit + 1);
  file.close();

  std::optional<QList<StationEntry>> favourites;
  std::optional<QList<StationEntry>> recent;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  // A missing or non-numeric version reads as 0, which does not match.
  if (bytes.size() <= FileLimit && error.error == QJsonParseError::NoError &&
      document.isObject() &&
      document.object().value(u"version").toInt() == DocumentVersion) {
    favourites = FromJson(document.object().value(u"favourites"));
    recent = FromJson(document.object().value(u"recent"));
  }
  if (favourites && recent) {
    stations.favourites = *favourites;
    stations.recent = *recent;
    return Loaded::Read;
  }
  const QString aside = AsideName(path);
  // QFile::rename does not overwrite, so a file that took the name since the check survives and
  // the result is Unreadable.
  if (!QFile::rename(path, aside)) {
    qWarning("The stations file %s cannot be read or moved aside",
             qUtf8Printable(path));
    return Loaded::Unreadable;
  }
  qWarning("The stations file could not be read; it is kept as %s",
           qUtf8Printable(aside));
  return Loaded::KeptAside;
}

bool StationStore::Save(const StoredStations& stations) const {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  const QJsonObject document{{QStringLiteral("version"), DocumentVersion},
                             {QStringLiteral("favourites"), ToJson(stations.favourites)},
                             {QStringLiteral("recent"), ToJson(stations.recent)}};
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A failed write needs no check here: QSaveFile remembers it, and commit then returns false.
  file.write(QJsonDocument(document).toJson(QJsonDocument::Indented));
  return file.commit();
}
