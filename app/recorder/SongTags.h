// SPDX-License-Identifier: GPL-3.0-or-later
// The tags a kept song gets, written with TagLib: the title and the artist
// from the station's "Artist - Title" text, the station's name as the
// album, the station's address, and the day it was kept.
//
// MPEG and ADTS files start with an ID3v2 tag, rendered before the first
// frame is written, so the frames themselves are never rewritten. An Ogg
// link's file already has its own comments, from its header; they are kept
// and only what they lack is added.
//
// TagLib does the rendering and the saving in a module of the program's
// own (libtolvera-song-tags.so, found by the program's run path), opened
// at the first call, so that the program starts without TagLib. Without
// the module a song is kept untagged: RenderId3v2 gives nothing and
// AddOggTags fails.
//
// Threads: any (the writer's worker calls these).
#ifndef TOLVERA_APP_RECORDER_SONGTAGS_H
#define TOLVERA_APP_RECORDER_SONGTAGS_H

#include <string>

struct SongTags {
  std::string title;    // UTF-8, like every field
  std::string artist;
  std::string album;    // the station's name
  std::string address;  // the station's address
  std::string date;     // YYYY-MM-DD
};

// The tags from a station's text ("Artist - Title"; the whole text is the
// title when it has no " - ").
SongTags TagsFromText(const std::string& text, const std::string& station,
                      const std::string& address, const std::string& date);

// An ID3v2.4 tag holding tags, to put in front of MPEG or ADTS frames.
std::string RenderId3v2(const SongTags& tags);

// Adds to the comments of the Ogg Vorbis or Opus file at path the tags it
// lacks, keeping those it has. False if the file cannot be read or saved.
bool AddOggTags(const std::string& path, const SongTags& tags);

#endif
