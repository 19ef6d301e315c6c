// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/NowPlaying.h"

namespace {

const QString ArtistSeparator = QStringLiteral(" - ");

}  // namespace

QString LineOf(const NowPlaying& texts, const QString& station) {
  if (!texts.title.isEmpty() && !texts.artist.isEmpty())
    return texts.artist + ArtistSeparator + texts.title;
  if (!texts.title.isEmpty()) return texts.title;
  return station;
}

SongParts PartsOf(const NowPlaying& texts, const QString& station) {
  SongParts parts;
  QString artist = texts.artist;
  parts.title = texts.title;
  if (artist.isEmpty()) {
    qsizetype separator = texts.title.indexOf(ArtistSeparator);
    // Only a separator with text on both sides splits: " - Title" and
    // "Artist - " are a title of their own.
    if (separator > 0 &&
        separator + ArtistSeparator.size() < texts.title.size()) {
      artist = texts.title.left(separator).trimmed();
      parts.title = texts.title.mid(separator + ArtistSeparator.size()).trimmed();
    }
  }
  if (parts.title.isEmpty()) parts.title = station;
  if (artist.isEmpty()) artist = station;
  if (!artist.isEmpty()) parts.artists << artist;
  return parts;
}
