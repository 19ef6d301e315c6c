// SPDX-License-Identifier: GPL-3.0-or-later
// What a station plays now, as the audio library reports it, and the two
// ways the player presents it: one line for the window, and a song's title
// and artists for the desktop's media controls.
//
// Stations send a song as one text, mostly "Artist - Title"; Ogg streams
// may name the artist apart. When there is no song (before the first, or
// during a break) the station's name stands in for it: the name the player
// model decided (PlayerModel::Name), which the views pass in.
//
// Threads: any; these are plain values.
#ifndef TOLVERA_APP_NOWPLAYING_H
#define TOLVERA_APP_NOWPLAYING_H

#include <QString>
#include <QStringList>
#include <cstdint>

struct NowPlaying {
  QString title;     // the song as sent, e.g. "Artist - Title"; may be empty
  QString artist;    // only where the stream names it apart from the title
  QString station;   // the station's own name (icy-name); may be empty
  QString playlist = {};  // the name its playlist gives it; may be empty
  // Where the song began in the stream's body as the download callback got
  // it (the library's title byte), read with the texts: the recorder cuts
  // the song named by these texts there. 0 before any song.
  std::uint64_t titleByte = 0;

  bool operator==(const NowPlaying&) const = default;
};

// The song split into its parts: the title alone, and its artists.
struct SongParts {
  QString title;
  QStringList artists;

  bool operator==(const SongParts&) const = default;
};

// The window's line: "Artist - Title" (as sent, or joined from an Ogg
// stream's two texts), else the title alone, else station; empty when
// nothing is known.
QString LineOf(const NowPlaying& texts, const QString& station);

// For the media controls: the title is the song (its part after the first
// " - " when the artist came with it), else the station's name; the artist
// is the part before " - ", or the artist named apart, else station. Empty
// parts are left out.
SongParts PartsOf(const NowPlaying& texts, const QString& station);

#endif
