// SPDX-License-Identifier: GPL-3.0-or-later
// Where a kept song goes and what its file is called.
//
// Songs go under the listener's music folder, in Tolvera/<station>/, as
// "Artist - Title.<ext>" from the station's "Artist - Title" text. Every
// part of a name comes from the station and is cleaned first: no '/', no
// control characters, no leading dots (no hidden files, no "..") and a
// bounded length in UTF-8 bytes, cut between characters, so that the name
// fits the 255 bytes a Linux file system allows with room for a number and
// the extension.
//
// Threads: any; texts through the application's translator.
#ifndef TOLVERA_APP_RECORDER_SONGFILE_H
#define TOLVERA_APP_RECORDER_SONGFILE_H

#include <QString>

#include "recorder/SongCut.h"

namespace SongFile {

// The longest a cleaned part of a name may be, in UTF-8 bytes.
constexpr int MaximumNameBytes = 200;

// The music folder: the XDG music directory, else $HOME/Music.
QString MusicDirectory();

// text made safe as one file name part: '/' and control characters become
// spaces, runs of white space one space, no white space at either end, no
// leading dots, at most maximumBytes of UTF-8 cut at a character boundary.
// Empty if nothing is left.
QString CleanName(const QString& text, int maximumBytes = MaximumNameBytes);

// musicDirectory/Tolvera/<station, cleaned>.
QString StationDirectory(const QString& musicDirectory, const QString& station);

// The file's name without a number: "Artist - Title.ext" (the station's
// text as it comes when it is not of that form), marked when partial.
QString SongFileName(const QString& title, SongStart start, const QString& extension);

// directory/name if nothing is there yet, else the first free of
// "stem (2).ext", "stem (3).ext", ...
QString FreePath(const QString& directory, const QString& name);

}  // namespace SongFile

#endif
