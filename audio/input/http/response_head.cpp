// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/response_head.h"

#include <new>

#include "support/any_case.h"

namespace tolvera::audio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view without_line_ending(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// Reads the status code after the protocol name: at least one space or tab,
// then exactly three digits, then the end of the line or anything but a
// digit (the reason phrase may be missing). Returns the code, or 0.
int parse_code(std::string_view rest) {
  size_t at = 0;
  while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
  if (at == 0 || rest.size() - at < 3) return 0;
  int code = 0;
  for (size_t i = at; i < at + 3; ++i) {
    if (!is_digit(rest[i])) return 0;
    code = code * 10 + (rest[i] - '0');
  }
  if (rest.size() > at + 3 && is_digit(rest[at + 3])) return 0;
  return code >= 100 ? code : 0;
}

// "Location:" with a value that is not empty once blanks are trimmed, as
// libcurl requires before it follows a redirect.
bool is_location_with_target(std::string_view line) {
  static constexpr std::string_view kName = "location:";
  if (!starts_with_any_case(line, kName)) return false;
  for (char c : line.substr(kName.size())) {
    if (!is_blank(c)) return true;
  }
  return false;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

}  // namespace

HeadProgress ResponseHead::add_line(std::string_view line) {
  if (state_ == State::Refused) return HeadProgress::Refused;
  if (state_ == State::Accepted) return HeadProgress::Trailer;
  try {
    return read_line(line);
  } catch (const std::bad_alloc&) {
    return refuse(BASS_ERROR_MEM);
  }
}

HeadProgress ResponseHead::read_line(std::string_view line) {
  request_bytes_ += line.size();
  if (request_bytes_ > kMaxRequestHeadBytes) return refuse(BASS_ERROR_NET);
  // The block given to the callback separates lines with zeros.
  if (line.find('\0') != std::string_view::npos) return refuse(BASS_ERROR_NET);
  std::string_view text = without_line_ending(line);

  if (state_ == State::AwaitingStatus) {
    // "HTTP/" with a one-digit version and an optional one-digit minor
    // version ("HTTP/1.1", "HTTP/2"), or "ICY" in any case.
    std::string_view rest;
    if (text.substr(0, 5) == "HTTP/" && text.size() > 5 && is_digit(text[5])) {
      size_t at = 6;
      if (text.size() > 7 && text[6] == '.' && is_digit(text[7])) at = 8;
      protocol_ = Protocol::Http;
      rest = text.substr(at);
    } else if (starts_with_any_case(text, "ICY")) {
      protocol_ = Protocol::Icy;
      rest = text.substr(3);
    } else {
      return refuse(BASS_ERROR_NET);
    }
    status_ = parse_code(rest);
    if (status_ == 0) return refuse(BASS_ERROR_NET);
    state_ = State::InHead;
    has_location_ = false;
    block_.clear();
  } else if (text.empty()) {
    return end_of_head();
  } else if (is_location_with_target(text)) {
    has_location_ = true;
  }
  block_.append(text);
  block_.push_back('\0');
  return HeadProgress::Reading;
}

HeadProgress ResponseHead::end_of_head() {
  if (protocol_ == Protocol::Icy) {
    // libcurl takes an ICY head as the final one whatever its status, so
    // neither an interim head nor a redirect can be gone on from.
    if (status_ < 200) return refuse(BASS_ERROR_NET);
    if (status_ >= 300 && status_ < 400) return refuse(BASS_ERROR_REDIRECT);
  } else if (status_ < 200) {
    state_ = State::AwaitingStatus;
    return HeadProgress::Interim;
  } else if (status_ >= 300 && status_ < 400) {
    if (has_location_) {
      // libcurl follows it: the next head answers a new request.
      state_ = State::AwaitingStatus;
      request_bytes_ = 0;
      return HeadProgress::Interim;
    }
    if (is_redirect_status(status_)) return refuse(BASS_ERROR_REDIRECT);
  }
  if (status_ >= 400) return refuse(BASS_ERROR_HTTP);
  block_.push_back('\0');
  state_ = State::Accepted;
  return HeadProgress::Accepted;
}

bool ResponseHead::accept_body() {
  if (state_ == State::Accepted) return true;
  refuse(BASS_ERROR_NET);
  return false;
}

std::optional<std::string_view> ResponseHead::field(std::string_view name) const {
  if (state_ != State::Accepted) return std::nullopt;
  std::string_view lines(block_);
  // The first line is the status line, not a header.
  size_t at = lines.find('\0');
  while (at != std::string_view::npos && at + 1 < lines.size()) {
    const size_t begin = at + 1;
    const size_t end = lines.find('\0', begin);
    std::string_view line = lines.substr(begin, end - begin);
    at = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equal_any_case(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

size_t ResponseHead::icy_interval() const {
  std::optional<std::string_view> value = field("icy-metaint");
  if (!value || value->empty() || value->size() > 9) return 0;
  size_t interval = 0;
  for (char c : *value) {
    if (!is_digit(c)) return 0;
    interval = interval * 10 + static_cast<size_t>(c - '0');
  }
  return interval <= kMaxIcyInterval ? interval : 0;
}

HeadProgress ResponseHead::refuse(int result) {
  if (state_ != State::Refused) {
    state_ = State::Refused;
    result_ = result;
    block_.clear();
  }
  return HeadProgress::Refused;
}

}  // namespace tolvera::audio
