// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationList.h"

#include <QSet>

namespace {

// Keeps two separate lists of stations, favourites and recent, and finds entries in both by
// comparing addresses from the front. A station in both lists has two independent copies, so a
// change to one does not reach the other. Changes to the lists end in Save, which announces them
// and then writes both lists to the store, unless the load result forbids it.
qsizetype IndexOf(const QList<StationEntry>& entries, const QString& address) {
  for (qsizetype index = 0; index < entries.size(); ++index)
    if (entries[index].address == address) return index;
  return -1;
}

}  // namespace

StationList::StationList(StationStore file, QObject* parent)
    : QObject(parent), store(std::move(file)) {
  loaded = store.Load(stations);
}

bool StationList::IsFavourite(const QString& address) const {
  return IndexOf(stations.favourites, address) >= 0;
}

// The pointer leads into the list itself, so it must not be kept across a change to the lists.
const StationEntry* StationList::Find(const QString& address) const {
  qsizetype index = IndexOf(stations.favourites, address);
  if (index >= 0) return &stations.favourites[index];
  index = IndexOf(stations.recent, address);
  if (index >= 0) return &stations.recent[index];
  return nullptr;
}

void StationList::ToggleFavourite(const StationEntry& entry) {
  if (entry.address.isEmpty()) return;
  const qsizetype index = IndexOf(stations.favourites, entry.address);
  if (index >= 0)
    stations.favourites.removeAt(index);
  else
    stations.favourites.append(entry);
  Save();
}

void StationList::AddRecent(StationEntry entry) {
  if (entry.address.isEmpty()) return;
  const qsizetype index = IndexOf(stations.recent, entry.address);
  if (index >= 0) {
    // The old id has to be taken over before the entry is removed.
    if (entry.directoryId.isEmpty())
      entry.directoryId = stations.recent[index].directoryId;
    stations.recent.removeAt(index);
  }
  stations.recent.prepend(entry);
  // A new address on a full list makes 51 entries and the oldest drops off; an address that was
  // already listed leaves the size as it was.
  if (stations.recent.size() > RecentLimit) stations.recent.resize(RecentLimit);
  Save();
}

void StationList::NameStation(const QString& address, const QString& name) {
  if (name.isEmpty()) return;
  bool renamed = false;
  for (QList<StationEntry>* entries : {&stations.favourites, &stations.recent}) {
    const qsizetype index = IndexOf(*entries, address);
    // An unchanged name does not count, so a station that repeats its name causes neither a signal
    // nor a write.
    if (index >= 0 && (*entries)[index].directoryId.isEmpty() &&
        (*entries)[index].name != name) {
      (*entries)[index].name = name;
      renamed = true;
    }
  }
  if (renamed) Save();
}

QList<StationEntry> StationList::Matching(const QString& text) const {
  QList<StationEntry> matching;
  QSet<QString> seen;
  for (const QList<StationEntry>* entries : {&stations.favourites, &stations.recent}) {
    for (const StationEntry& entry : *entries) {
      // Favourites are walked first, so the favourite's copy is returned when both copies match.
      if (seen.contains(entry.address)) continue;
      if (!entry.name.contains(text, Qt::CaseInsensitive) &&
          !entry.address.contains(text, Qt::CaseInsensitive))
        continue;
      seen.insert(entry.address);
      matching << entry;
    }
  }
  return matching;
}

void StationList::Save() {
  // Emitted even when nothing is written below, because the lists in memory have changed all the
  // same.
  emit changed();
  // A file that is there but could not be opened holds the listener's
  // stations still: saving over it would lose them.
  if (loaded == StationStore::Loaded::Unreadable) return;
  store.Save(stations);
}
