// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "bass.h"
#include "support/any_case.h"
#include "support/utf8.h"

namespace tolvera::audio {
namespace {

// Decodes zero-terminated UTF-16; a lone surrogate makes the text invalid.
bool utf16_to_utf8(const char16_t* text, std::string* out) {
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    } else {
      append_utf8(unit, out);
    }
  }
  return true;
}

// Percent-encodes non-ASCII bytes and spaces.
std::string percent_encoded(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == ' ') {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Percent-encodes non-ASCII bytes and spaces after the authority; the host
// itself stays as it is, for with_ascii_authority.
std::string encode_after_authority(const std::string& url, size_t authority) {
  size_t path = url.find_first_of("/?#", authority);
  if (path == std::string::npos) return url;
  return url.substr(0, path) + percent_encoded(std::string_view(url).substr(path));
}

// What the URL standard's parser does before it reads an address: leading
// and trailing C0 controls and spaces are not part of it, and tabs and line
// ends inside are dropped, so that a pasted address with a stray space or a
// trailing newline opens as the address it shows.
std::string without_surrounding_blanks(const std::string& text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_c0_or_space(text[first])) ++first;
  while (last > first && is_c0_or_space(text[last - 1])) --last;
  std::string kept;
  kept.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') kept.push_back(text[i]);
  }
  return kept;
}

// Owns a string that libidn2 allocated.
struct Idn2String {
  char* text = nullptr;
  ~Idn2String() { idn2_free(text); }
};

// Makes the authority ASCII: replaces a host name with non-ASCII
// characters by its IDNA (punycode) form, and percent-encodes the user
// information. libcurl would convert it too, but by the process's locale, so that
// a program that never set a UTF-8 locale could not reach such a host; the
// text here is always UTF-8, which libidn2 takes whatever the locale.
// Returns BASS_OK, BASS_ERROR_URL for a name IDNA refuses, BASS_ERROR_MEM.
int with_ascii_authority(std::string* url, size_t authority) {
  const size_t authority_end = std::min(url->find_first_of("/?#", authority), url->size());
  const size_t at = url->rfind('@', authority_end);
  const size_t host = at == std::string::npos || at < authority ? authority : at + 1;
  // A bracketed IPv6 host is ASCII; so a colon here starts the port.
  size_t host_end = url->rfind(':', authority_end);
  if (host_end == std::string::npos || host_end < host) host_end = authority_end;
  const std::string name = url->substr(host, host_end - host);
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    Idn2String converted;
    int code = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                              reinterpret_cast<uint8_t**>(&converted.text),
                              IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (code == IDN2_MALLOC) return BASS_ERROR_MEM;
    if (code != IDN2_OK) return BASS_ERROR_URL;
    // A host name is letters, digits, hyphens and dots. Some characters
    // map to others under IDNA (U+2100 to "a/c"), and a name that became
    // anything else would change what the address means. (libidn2's STD3
    // rules would not do: they drop such a character without a word.)
    const std::string_view ascii_name(converted.text);
    if (ascii_name.empty() || !std::all_of(ascii_name.begin(), ascii_name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.';
        })) {
      return BASS_ERROR_URL;
    }
    url->replace(host, host_end - host, converted.text);
  }
  // A user name and password are percent-encoded as UTF-8, as the rest is.
  if (host != authority) {
    const size_t user_length = host - 1 - authority;
    url->replace(authority, user_length,
                 percent_encoded(std::string_view(*url).substr(authority, user_length)));
  }
  return BASS_OK;
}

// One parsed address; owns its CURLU*.
class CurlUrl {
 public:
  CurlUrl() : url_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(url_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  bool valid() const { return url_ != nullptr; }
  CURLUcode set(CURLUPart part, const char* text, unsigned int flags) {
    return curl_url_set(url_, part, text, flags);
  }
  // The part, or empty when the address has none.
  std::string get(CURLUPart part) const {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url_, part, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  }

 private:
  CURLU* url_;
};

// The length of the scheme the text starts with (RFC 3986: a letter, then
// letters, digits, '+', '-', '.'), up to its colon; 0 when it starts with
// none. The scheme is told here rather than by libcurl's URL API, which
// (as of 7.88) takes any short text as CURLUPART_SCHEME, takes "1http://x"
// as an address, and fails on "mailto:x" with a code that does not say
// that a scheme was there, so that the other-scheme error could not be
// told from a malformed address.
size_t scheme_length(const std::string& text) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !is_letter(text[0])) return 0;
  size_t length = 1;
  while (length < text.size()) {
    char c = text[length];
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
    ++length;
  }
  return length < text.size() && text[length] == ':' ? length : 0;
}

// Whether the whole address parses, with a host.
int check_url(const std::string& address) {
  CurlUrl url;
  if (!url.valid()) return BASS_ERROR_MEM;
  CURLUcode code = url.set(CURLUPART_URL, address.c_str(), 0);
  if (code == CURLUE_OUT_OF_MEMORY) return BASS_ERROR_MEM;
  if (code != CURLUE_OK) return BASS_ERROR_URL;
  return url.get(CURLUPART_HOST).empty() ? BASS_ERROR_URL : BASS_OK;
}

// prepare_url on UTF-8 text; may throw std::bad_alloc.
int prepare_text(std::string text, std::string* wire_url) {
  text = without_surrounding_blanks(text);
  if (text.empty()) return BASS_ERROR_URL;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return BASS_ERROR_URL;
  }

  const size_t colon = scheme_length(text);
  if (colon == 0) return BASS_ERROR_URL;
  const std::string_view scheme(text.data(), colon);
  if (!equal_any_case(scheme, "http") && !equal_any_case(scheme, "https")) {
    return BASS_ERROR_PROTOCOL;
  }
  if (text.compare(colon, 3, "://") != 0) return BASS_ERROR_URL;

  std::string encoded = encode_after_authority(text, colon + 3);
  int result = with_ascii_authority(&encoded, colon + 3);
  if (result != BASS_OK) return result;
  result = check_url(encoded);
  if (result != BASS_OK) return result;
  *wire_url = std::move(encoded);
  return BASS_OK;
}

// The reference resolved against base, as an absolute address.
int resolve_reference(const std::string& base, const std::string& reference,
                      std::string* absolute) {
  CurlUrl url;
  if (!url.valid()) return BASS_ERROR_MEM;
  CURLUcode code = url.set(CURLUPART_URL, base.c_str(), 0);
  if (code == CURLUE_OK) code = url.set(CURLUPART_URL, percent_encoded(reference).c_str(), 0);
  if (code == CURLUE_OUT_OF_MEMORY) return BASS_ERROR_MEM;
  if (code != CURLUE_OK) return BASS_ERROR_URL;
  *absolute = url.get(CURLUPART_URL);
  return absolute->empty() ? BASS_ERROR_URL : BASS_OK;
}

}  // namespace

int prepare_url(const void* address, TextEncoding encoding,
                std::string* wire_url) {
  if (address == nullptr) return BASS_ERROR_URL;
  try {
    std::string text;
    if (encoding == TextEncoding::Utf16) {
      if (!utf16_to_utf8(static_cast<const char16_t*>(address), &text)) {
        return BASS_ERROR_URL;
      }
    } else {
      text = static_cast<const char*>(address);
    }
    return prepare_text(std::move(text), wire_url);
  } catch (const std::bad_alloc&) {
    return BASS_ERROR_MEM;
  }
}

int resolve_entry(const std::string& base, const std::string& entry, std::string* wire_url) {
  try {
    std::string text = without_surrounding_blanks(entry);
    if (text.empty()) return BASS_ERROR_URL;
    if (scheme_length(text) != 0) return prepare_text(std::move(text), wire_url);
    std::string absolute;
    int result = resolve_reference(base, text, &absolute);
    if (result != BASS_OK) return result;
    return prepare_text(std::move(absolute), wire_url);
  } catch (const std::bad_alloc&) {
    return BASS_ERROR_MEM;
  }
}

}  // namespace tolvera::audio
