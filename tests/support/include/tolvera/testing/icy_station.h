// SPDX-License-Identifier: GPL-3.0-or-later
// A station's body with in-band metadata (ICY), as icecast and SHOUTcast
// send it to a listener that asked with "Icy-MetaData: 1": every interval
// bytes of audio, one metadata block.
#ifndef TOLVERA_TESTING_ICY_STATION_H
#define TOLVERA_TESTING_ICY_STATION_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvera::testing {

// One metadata block as sent: its length byte (in units of 16 bytes), its
// text, NUL padding to the whole unit. An empty text gives the one-byte
// empty block stations send between titles.
inline std::string icy_block(std::string_view text) {
  const size_t units = (text.size() + 15) / 16;
  std::string block(1, static_cast<char>(units));
  block.append(text);
  block.resize(1 + units * 16, '\0');
  return block;
}

// The audio with a block after every whole interval bytes of it: the first
// blocks carry texts (an empty one: an empty block), the rest are empty.
// Audio past the last whole interval ends the body without a block.
inline std::string with_icy_metadata(std::string_view audio, size_t interval,
                                     const std::vector<std::string>& texts) {
  std::string body;
  size_t block = 0;
  for (size_t at = 0; at + interval <= audio.size(); at += interval) {
    body.append(audio.substr(at, interval));
    body.append(icy_block(block < texts.size() ? texts[block] : ""));
    ++block;
  }
  body.append(audio.substr(block * interval));
  return body;
}

}  // namespace tolvera::testing

#endif
