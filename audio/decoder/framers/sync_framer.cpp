// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/framers/sync_framer.h"

#include <cstring>

namespace tolvera::audio {

bool starts_with_text(const unsigned char* data, size_t size, const char* text) {
  size_t length = std::strlen(text);
  return size >= length && std::memcmp(data, text, length) == 0;
}

size_t id3v2_tag_size(const unsigned char* data) {
  if (!starts_with_text(data, 10, "ID3")) return 0;
  // Major version 2 to 4, a revision that is not 0xFF, and a size of four
  // 7-bit bytes.
  if (data[3] < 2 || data[3] > 4 || data[4] == 0xFF) return 0;
  size_t body = 0;
  for (int i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return 0;
    body = (body << 7) | data[i];
  }
  bool footer = data[3] == 4 && (data[5] & 0x10) != 0;
  return 10 + body + (footer ? 10 : 0);
}

}  // namespace tolvera::audio
