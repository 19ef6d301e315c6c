#include "tags/station_text.h"

#include "support/utf8.h"

namespace tolvera::audio {
namespace {

// A stand-in until the station's encoding is guessed: bytes that are not
// UTF-8 are taken as Latin-1.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

void StationText::learn(std::string_view sent) {
  std::lock_guard lock(mutex_);
  seen_.emplace_back(sent);
}

void StationText::set_info(StationInfo info) {
  std::lock_guard lock(mutex_);
  info_ = std::move(info);
}

StationInfo StationText::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

std::string StationText::decode(std::string_view sent) const {
  if (is_valid_utf8(sent)) return std::string(sent);
  return latin1_to_utf8(sent);
}

uint64_t StationText::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace tolvera::audio
