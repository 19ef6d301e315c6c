// The station of a playlist file opened from outside: a .pls or .m3u that
// a station's web page handed the browser, given to the player on its
// command line.
//
// The file is read as the audio library reads a downloaded playlist: by
// the library's own parsers (audio/playlist/), linked into the program
// (they are plain functions on text), with the same bound on its size, its
// kind told from its content rather than its name, and HLS refused. Only
// an http or https entry can be a station here: a relative entry has no
// web address to be resolved against, and other schemes are skipped as the
// library skips them. The library itself tries a downloaded playlist's
// entries until one plays; a file's first station is what goes into the
// edit box, so it is the one taken.
//
// Threads: any; nothing is shared.
#ifndef TOLVERA_APP_PLAYLISTFILE_H
#define TOLVERA_APP_PLAYLISTFILE_H

#include <QString>

enum class PlaylistFileResult {
  Station,       // address holds the first http or https entry
  Unreadable,    // missing, not a regular file, or unreadable
  TooLarge,      // more than the library's bound on a playlist body
  NotPlaylist,   // neither PLS nor M3U by its content
  Hls,           // an HLS media playlist, which the library does not play
  NoStation,     // a playlist without an http or https entry
};

struct PlaylistFileStation {
  PlaylistFileResult result = PlaylistFileResult::Unreadable;
  QString address;
};

// Reads the playlist file at path (reading at most one byte past the bound)
// and returns its first station.
PlaylistFileStation FirstStationOfPlaylistFile(const QString& path);

#endif
