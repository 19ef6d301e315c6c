// SPDX-License-Identifier: GPL-3.0-or-later
// prepare_url on arbitrary addresses: the input read as UTF-8 text, and its
// bytes read as little-endian UTF-16 code units, each up to the first zero;
// and resolve_entry on the input as a playlist entry beside a fixed
// playlist address. What they accept must be an http or https address with
// no control character, no non-ASCII byte (the host in punycode), and no
// space after the host; and preparing it again must give it back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bass.h"
#include "input/http/url.h"

namespace {

using tolvera::audio::prepare_url;
using tolvera::audio::resolve_entry;
using tolvera::audio::TextEncoding;

bool starts_with_ignoring_case(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void check_prepared(const std::string& wire) {
  size_t authority = 0;
  if (starts_with_ignoring_case(wire, "http://")) {
    authority = 7;
  } else if (starts_with_ignoring_case(wire, "https://")) {
    authority = 8;
  } else {
    std::abort();
  }
  for (unsigned char c : wire) {
    if (c < 0x20 || c >= 0x7F) std::abort();
  }
  size_t path = wire.find_first_of("/?#", authority);
  if (path != std::string::npos) {
    for (size_t i = path; i < wire.size(); ++i) {
      auto c = static_cast<unsigned char>(wire[i]);
      if (c >= 0x80 || c == ' ') std::abort();
    }
  }
  std::string again;
  if (prepare_url(wire.c_str(), TextEncoding::Utf8, &again) != BASS_OK) {
    std::abort();
  }
  if (again != wire) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string wire;
  const std::string utf8(reinterpret_cast<const char*>(data), size);
  if (prepare_url(utf8.c_str(), TextEncoding::Utf8, &wire) == BASS_OK) {
    check_prepared(wire);
  }
  std::u16string utf16(size / 2, u'\0');
  for (size_t i = 0; i < utf16.size(); ++i) {
    utf16[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  wire.clear();
  if (prepare_url(utf16.c_str(), TextEncoding::Utf16, &wire) == BASS_OK) {
    check_prepared(wire);
  }
  wire.clear();
  if (resolve_entry("http://radio.example:8000/lists/a.pls?x=1", utf8.c_str(), &wire) ==
      BASS_OK) {
    check_prepared(wire);
  }
  return 0;
}
