// SPDX-License-Identifier: GPL-3.0-or-later
// A station as the player remembers it, and as the station directory lists
// it.
#ifndef TOLVERA_APP_DIRECTORY_STATION_H
#define TOLVERA_APP_DIRECTORY_STATION_H

#include <QString>

// One of the listener's stations: a favourite or a recent one.
struct StationEntry {
  // The directory's name, else the station's own (icy-name), else its
  // playlist's, else the address: PlayerModel::Name.
  QString name;
  QString address;
  // The directory's stationuuid; empty for a station typed in.
  QString directoryId;

  bool operator==(const StationEntry&) const = default;
};

// One answer of the directory's station search.
struct DirectoryStation {
  QString directoryId;  // stationuuid
  QString name;
  QString address;  // url_resolved, else url
  QString codec;
  int bitrate = 0;  // kbit/s; 0 when the directory does not know
  QString countryCode;

  StationEntry Entry() const { return {name, address, directoryId}; }
};

#endif
