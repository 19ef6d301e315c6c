// SPDX-License-Identifier: GPL-3.0-or-later
// One iconv conversion descriptor, owned: opened for a pair of encodings,
// closed with the object.
//
// Not thread-safe: one thread at a time uses a converter (iconv keeps the
// shift state in the descriptor). Cheap enough to open for each text.
#ifndef TOLVERA_AUDIO_TAGS_ICONV_CONVERTER_H
#define TOLVERA_AUDIO_TAGS_ICONV_CONVERTER_H

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace tolvera::audio {

class IconvConverter {
 public:
  // Converts from `from` to `to` (iconv's names); valid() is false when
  // iconv knows no such pair.
  IconvConverter(const char* to, const char* from);
  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool valid() const { return handle_ != kInvalid; }
  // text converted whole, or nullopt when any of it is not a valid
  // sequence of the source encoding, or has no equivalent in the target
  // (nothing is skipped or replaced), or out of memory.
  std::optional<std::string> convert(std::string_view text);

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  iconv_t handle_;
};

}  // namespace tolvera::audio

#endif
