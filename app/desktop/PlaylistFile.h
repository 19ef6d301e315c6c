// SPDX-License-Identifier: GPL-3.0-or-later
// The station of a playlist file opened from outside: a .pls, .m3u or
// .m3u8 that a station's web page handed the browser, given to the player
// on its command line.
//
// The file is read as the audio library reads a downloaded playlist: by
// the library's own parsers (audio/playlist/, and input/hls/hls_playlist
// for HLS), linked into the program (they are plain functions on text),
// with the same bounds on its size (that of PLS and M3U, or the larger one
// of HLS) and its kind told from its content rather than its name. Only an
// http or https entry can be a station here: a relative entry has no web
// address to be resolved against, and other schemes are skipped as the
// library skips them. As the library tries a downloaded playlist's entries
// until one plays, the player tries a file's stations in turn: the first
// goes into the edit box, the others follow it, as many as the library
// tries of a playlist.
//
// An HLS master playlist's station is its best variant, as the library
// orders them (choose_variants: the highest BANDWIDTH of those it can
// decode), when that variant's address is an http or https one; the
// library then follows that variant's playlist. A media playlist lists
// segments, which stand for a station only beside the web address they
// came from, so it cannot be opened from a file, nor can a master playlist
// whose chosen variant is relative.
//
// Threads: any; nothing is shared.
#ifndef TOLVERA_APP_PLAYLISTFILE_H
#define TOLVERA_APP_PLAYLISTFILE_H

#include <QString>
#include <QStringList>

enum class PlaylistFileResult {
  Station,       // address holds the first http or https entry
  Unreadable,    // missing, not a regular file, or unreadable
  TooLarge,      // more than the library's bound on a playlist body
  NotPlaylist,   // neither PLS nor M3U by its content
  NoStation,     // a playlist without an http or https entry
  HlsMalformed,  // HLS by its tags, but not a playlist the library follows
  HlsMedia,      // an HLS media playlist: segments, not a station
  HlsRelative,   // an HLS master playlist whose best variant is relative
  HlsNoVariant,  // an HLS master playlist without a variant the library decodes
};

// How many of a file's stations are tried at most, the first included:
// as many as the library tries of a downloaded playlist.
inline constexpr qsizetype kMostStationsTried = 16;

struct PlaylistFileStation {
  PlaylistFileResult result = PlaylistFileResult::Unreadable;
  QString address;        // the first station
  QStringList fallbacks;  // the stations after it, in order
};

// Reads the playlist file at path (reading at most one byte past the bound)
// and returns its stations.
PlaylistFileStation FirstStationOfPlaylistFile(const QString& path);

#endif
