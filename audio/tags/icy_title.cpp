// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/icy_title.h"

#include <cstdint>

#include "support/any_case.h"
#include "support/utf8.h"

namespace tolvera::audio {
namespace {

constexpr std::string_view kTitleField = "StreamTitle='";
constexpr std::string_view kUrlField = "StreamUrl='";
constexpr std::string_view kTerminator = "';";

// Where needle first occurs in text at or after from, in any case.
size_t find_any_case(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_any_case(text.substr(at), needle)) return at;
  }
  return std::string_view::npos;
}

// A quoted value's text, from just after its opening quote: up to the last
// "';" in it, else up to its last quote, else all of it.
std::string_view quoted_value(std::string_view rest) {
  size_t end = rest.rfind(kTerminator);
  if (end == std::string_view::npos) end = rest.rfind('\'');
  if (end == std::string_view::npos) end = rest.size();
  return rest.substr(0, end);
}

struct NamedEntity {
  std::string_view name;
  char32_t code_point;
};

constexpr NamedEntity kNamedEntities[] = {
    {"amp", U'&'}, {"quot", U'"'}, {"apos", U'\''}, {"lt", U'<'}, {"gt", U'>'},
    {"nbsp", U'\u00A0'},
};

// The code point of a numeric entity's digits ("39", "x27"), or 0 when
// they name no Unicode scalar value.
char32_t numeric_entity(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return 0;
  uint32_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return static_cast<char32_t>(value);
}

// The entity's code point, for the text between '&' and ';'; 0 if none.
char32_t entity_value(std::string_view name) {
  if (!name.empty() && name[0] == '#') return numeric_entity(name.substr(1));
  for (const NamedEntity& entity : kNamedEntities) {
    if (name == entity.name) return entity.code_point;
  }
  return 0;
}

}  // namespace

std::optional<IcyTitle> parse_icy_metadata(std::string_view block) {
  // The block is padded with NULs; nothing after the first one counts.
  block = block.substr(0, block.find('\0'));
  const size_t title_field = find_any_case(block, kTitleField);
  if (title_field == std::string_view::npos) return std::nullopt;
  std::string_view rest = block.substr(title_field + kTitleField.size());

  IcyTitle parsed;
  // StreamUrl follows the title's terminator; a "StreamUrl=" that does not
  // is part of the title.
  size_t url_field = std::string_view::npos;
  for (size_t at = find_any_case(rest, kUrlField); at != std::string_view::npos;
       at = find_any_case(rest, kUrlField, at + 1)) {
    if (at >= kTerminator.size() && rest.substr(at - kTerminator.size(), 2) == kTerminator) {
      url_field = at;
      break;
    }
  }
  if (url_field == std::string_view::npos) {
    parsed.title = std::string(quoted_value(rest));
  } else {
    parsed.title = std::string(rest.substr(0, url_field - kTerminator.size()));
    parsed.stream_url = std::string(quoted_value(rest.substr(url_field + kUrlField.size())));
  }
  return parsed;
}

std::string decode_html_entities(std::string_view text) {
  // The longest entity read: "&#x10FFFF;" and the named ones are shorter.
  constexpr size_t kLongestName = 10;
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(at, amp - at));
    const size_t semicolon = text.find(';', amp + 1);
    char32_t value = 0;
    if (semicolon != std::string_view::npos && semicolon - amp - 1 <= kLongestName) {
      value = entity_value(text.substr(amp + 1, semicolon - amp - 1));
    }
    if (value == 0) {
      out.push_back('&');
      at = amp + 1;
      continue;
    }
    append_utf8(value, &out);
    at = semicolon + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tolvera::audio
