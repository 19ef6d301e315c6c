// SPDX-License-Identifier: GPL-3.0-or-later
// The file of the listener's stations: favourites and recent ones, as one
// JSON document in $XDG_DATA_HOME/tolvera/stations.json (by the XDG base
// directories: ~/.local/share when the variable is not set).
//
// Load never loses a file: one that cannot be read as the player's own
// document is renamed to stations.json.unreadable-<time> beside it (a free
// name, never one already taken) and the player starts without it. Save
// writes a temporary file beside the real one and renames it over it, so
// that a crash leaves either the old file or the new one; when the
// directory cannot be written, saving fails and nothing else does.
//
// Threads: any one thread at a time; both calls touch the disk and are
// quick (the document is at most a few kilobytes).
#ifndef TOLVERA_APP_DIRECTORY_STATIONSTORE_H
#define TOLVERA_APP_DIRECTORY_STATIONSTORE_H

#include <QList>
#include <QString>

#include "Station.h"

struct StoredStations {
  QList<StationEntry> favourites;
  QList<StationEntry> recent;  // the most recent first
};

class StationStore {
 public:
  enum class Loaded { Read, Missing, KeptAside, Unreadable };

  // The file in the data directory of the XDG base directories.
  StationStore();
  explicit StationStore(const QString& path);

  const QString& Path() const { return path; }

  // What the file holds; empty unless the result is Read. KeptAside: the
  // file was not the player's document and has been renamed; Unreadable:
  // it could not even be opened (it stays where it is).
  Loaded Load(StoredStations& stations) const;
  // Replaces the file with stations; false if it could not be written.
  bool Save(const StoredStations& stations) const;

 private:
  QString path;
};

#endif
