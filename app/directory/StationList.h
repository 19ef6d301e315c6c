// SPDX-License-Identifier: GPL-3.0-or-later
// The listener's stations: favourites, and the stations that recently
// reached playback, kept across runs in a StationStore.
//
// An entry is known by its address. Favourites keep the order they were
// added in; the recent list has the most recent first, at most RecentLimit
// entries, each address once. Every change is saved at once; a list whose
// file could not be opened at all is never saved over it, so the file is
// not lost, and a failed save changes nothing but the file.
//
// Threads: the UI thread only.
#ifndef TOLVERA_APP_DIRECTORY_STATIONLIST_H
#define TOLVERA_APP_DIRECTORY_STATIONLIST_H

#include <QList>
#include <QObject>
#include <QString>

#include "Station.h"
#include "StationStore.h"

class StationList : public QObject {
  Q_OBJECT

 public:
  static constexpr int RecentLimit = 50;

  explicit StationList(StationStore store, QObject* parent = nullptr);

  const QList<StationEntry>& Favourites() const { return stations.favourites; }
  const QList<StationEntry>& Recent() const { return stations.recent; }
  StationStore::Loaded LoadResult() const { return loaded; }

  bool IsFavourite(const QString& address) const;
  // Adds entry to the favourites, or removes the favourite of its address.
  void ToggleFavourite(const StationEntry& entry);
  // Puts entry first in the recent list; an entry of the same address that
  // was there before goes, and its directory id is kept when entry has none.
  void AddRecent(StationEntry entry);
  // The station's own name for address (or its playlist's), for entries
  // that the directory does not name.
  void NameStation(const QString& address, const QString& name);
  // The entry known for address: a favourite, else a recent one; null when
  // there is none.
  const StationEntry* Find(const QString& address) const;

  // Favourites, then recent ones, each address once, whose name or address
  // contains text (case-insensitive); all of them for an empty text.
  QList<StationEntry> Matching(const QString& text) const;

 signals:
  void changed();

 private:
  void Save();

  StationStore store;
  StoredStations stations;
  StationStore::Loaded loaded;
};

#endif
