// Turns the address a caller gives into the text that goes on the wire.
#ifndef TOLVERA_AUDIO_URL_H
#define TOLVERA_AUDIO_URL_H

#include <string>

namespace tolvera::audio {

enum class TextEncoding { Utf8, Utf16 };

// Reads the zero-terminated address in the given encoding, percent-encodes
// the UTF-8 bytes of every non-ASCII character after the host, and checks
// that the result is a well-formed http or https address. Returns BASS_OK and
// sets *wire_url, or BASS_ERROR_URL for an empty, malformed or undecodable
// address, BASS_ERROR_PROTOCOL for any other scheme, BASS_ERROR_MEM.
int prepare_url(const void* address, TextEncoding encoding,
                std::string* wire_url);

}  // namespace tolvera::audio

#endif
