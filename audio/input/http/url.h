// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the address a caller gives into the text that goes on the wire.
#ifndef TOLVERA_AUDIO_URL_H
#define TOLVERA_AUDIO_URL_H

#include <string>

namespace tolvera::audio {

enum class TextEncoding { Utf8, Utf16 };

// Reads the zero-terminated address in the given encoding and parses it as
// the URL standard does: leading and trailing C0 controls and spaces are
// stripped, tabs and line ends inside removed. Then it percent-encodes the
// UTF-8 bytes of every non-ASCII character after the host, gives a host
// with non-ASCII characters in its punycode form (IDNA, whatever the
// process's locale), and checks that the result is a well-formed http or
// https address. Returns BASS_OK and sets *wire_url, or BASS_ERROR_URL for
// an empty, malformed or undecodable address or a host name IDNA refuses,
// BASS_ERROR_PROTOCOL for any other scheme, BASS_ERROR_MEM.
int prepare_url(const void* address, TextEncoding encoding,
                std::string* wire_url);

// Makes a playlist's entry (UTF-8) a wire address. An entry with a scheme
// is prepared as prepare_url does; any other is a reference relative to
// base, a wire address of prepare_url's ("stream.mp3" beside the playlist,
// "/stream.mp3" on its host, "//host/stream.mp3" under its scheme), and is
// resolved as RFC 3986 says, by libcurl's URL parser. Returns as
// prepare_url.
int resolve_entry(const std::string& base, const std::string& entry, std::string* wire_url);

}  // namespace tolvera::audio

#endif
