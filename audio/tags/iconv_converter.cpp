// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/iconv_converter.h"

#include <cerrno>
#include <new>

namespace tolvera::audio {

IconvConverter::IconvConverter(const char* to, const char* from)
    : handle_(iconv_open(to, from)) {}

IconvConverter::~IconvConverter() {
  if (valid()) iconv_close(handle_);
}

std::optional<std::string> IconvConverter::convert(std::string_view text) {
  if (!valid()) return std::nullopt;
  // Back to the initial shift state, for a converter used before.
  iconv(handle_, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  try {
    // UTF-8 takes at most four bytes for one byte of any source here.
    out.resize(text.size() * 4 + 16);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* at = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(handle_, &in, &in_left, &at, &out_left) != static_cast<size_t>(-1)) continue;
    if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not this encoding
    const size_t used = out.size() - out_left;
    try {
      out.resize(out.size() * 2);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    at = out.data() + used;
    out_left = out.size() - used;
  }
  // Flushes what a stateful encoding holds back.
  if (iconv(handle_, nullptr, nullptr, &at, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace tolvera::audio
