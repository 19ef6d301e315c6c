// SPDX-License-Identifier: GPL-3.0-or-later
// Playlists saved as UTF-16. Some editors and players on other systems
// write PLS and M3U files so, always with a byte order mark (FF FE little
// endian, FE FF big endian); the parsers read UTF-8, so such a body is
// decoded first. A body without that mark is taken as UTF-8.
//
// Plain functions on text: no I/O, no locks, nothing throws but
// std::bad_alloc.
#ifndef TOLVERA_AUDIO_PLAYLIST_UTF16_H
#define TOLVERA_AUDIO_PLAYLIST_UTF16_H

#include <string>
#include <string_view>

#include "playlist/sniff.h"

namespace tolvera::audio {

// Whether the body starts with a UTF-16 byte order mark.
bool starts_as_utf16(std::string_view body);

// Whether the body is one byte that may be the start of a UTF-16 byte order
// mark: more bytes are needed to tell.
bool may_start_as_utf16(std::string_view body);

// The body as UTF-8: one that starts as UTF-16 is decoded without its mark
// (a last odd byte dropped, an unpaired surrogate given as U+FFFD, except a
// last high surrogate while its pair may follow, which is left out); any
// other is returned as it is.
std::string playlist_as_utf8(std::string_view body, BodyEnd end = BodyEnd::Complete);

}  // namespace tolvera::audio

#endif
