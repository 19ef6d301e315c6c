#include "input/http/url.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <new>

#include "bass.h"

namespace tolvera::audio {
namespace {

void append_utf8(char32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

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

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Percent-encodes non-ASCII bytes and spaces after the authority; the host
// itself stays UTF-8 so that libcurl can apply IDNA to it.
std::string encode_after_authority(const std::string& url, size_t authority) {
  size_t path = url.find_first_of("/?#", authority);
  if (path == std::string::npos) return url;
  static const char hex[] = "0123456789ABCDEF";
  std::string out = url.substr(0, path);
  for (size_t i = path; i < url.size(); ++i) {
    auto byte = static_cast<unsigned char>(url[i]);
    if (byte >= 0x80 || byte == ' ') {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

int check_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return BASS_ERROR_MEM;
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code == CURLUE_OUT_OF_MEMORY) return BASS_ERROR_MEM;
  if (code != CURLUE_OK) return BASS_ERROR_URL;
  char* host = nullptr;
  code = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  bool has_host = code == CURLUE_OK && host != nullptr && host[0] != 0;
  curl_free(host);
  return has_host ? BASS_OK : BASS_ERROR_URL;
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
    if (text.empty()) return BASS_ERROR_URL;
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) return BASS_ERROR_URL;
    }

    size_t colon = 0;
    while (colon < text.size() && is_scheme_char(text[colon], colon == 0)) {
      ++colon;
    }
    if (colon == 0 || colon >= text.size() || text[colon] != ':') {
      return BASS_ERROR_URL;
    }
    std::string scheme = lower(text.substr(0, colon));
    if (scheme != "http" && scheme != "https") return BASS_ERROR_PROTOCOL;
    if (text.compare(colon, 3, "://") != 0) return BASS_ERROR_URL;

    std::string encoded = encode_after_authority(text, colon + 3);
    int result = check_url(encoded);
    if (result != BASS_OK) return result;
    *wire_url = std::move(encoded);
    return BASS_OK;
  } catch (const std::bad_alloc&) {
    return BASS_ERROR_MEM;
  }
}

}  // namespace tolvera::audio
