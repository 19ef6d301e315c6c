// SPDX-License-Identifier: GPL-3.0-or-later
// ResponseHead on arbitrary heads: the input split after each LF into lines
// as libcurl hands them over, then a body block. Checks what the download
// relies on: a refusal carries a code and is final; an accepted block is the
// head's lines, zero-terminated, the first a status line, then one more
// zero; nothing but trailers follows it; a body is let through exactly when
// a head was accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bass.h"
#include "input/http/response_head.h"

namespace {

using tolvera::audio::HeadProgress;
using tolvera::audio::ResponseHead;

void check_block(const std::string& block) {
  if (block.size() < 2 || block.size() > ResponseHead::kMaxRequestHeadBytes + 1) {
    std::abort();
  }
  if (block[block.size() - 1] != '\0' || block[block.size() - 2] != '\0') {
    std::abort();
  }
  // Every line is non-empty and has lost its line ending.
  size_t start = 0;
  while (start + 1 < block.size()) {
    size_t end = block.find('\0', start);
    if (end == start) std::abort();
    std::string_view line(block.data() + start, end - start);
    if (line.back() == '\r' || line.find('\n') != std::string_view::npos) {
      std::abort();
    }
    start = end + 1;
  }
  std::string_view first(block.data());
  bool http = first.substr(0, 5) == "HTTP/";
  bool icy = first.size() >= 3 && (first[0] | 0x20) == 'i' &&
             (first[1] | 0x20) == 'c' && (first[2] | 0x20) == 'y';
  if (!http && !icy) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResponseHead head;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  while (!input.empty()) {
    size_t end = input.find('\n');
    size_t length = end == std::string_view::npos ? input.size() : end + 1;
    HeadProgress progress = head.add_line(input.substr(0, length));
    input.remove_prefix(length);
    switch (progress) {
      case HeadProgress::Reading:
      case HeadProgress::Interim:
        if (accepted || head.accepted()) std::abort();
        break;
      case HeadProgress::Accepted:
        if (accepted || !head.accepted() || head.result() != BASS_OK) {
          std::abort();
        }
        check_block(head.block());
        accepted = true;
        break;
      case HeadProgress::Trailer:
        if (!accepted) std::abort();
        break;
      case HeadProgress::Refused:
        if (accepted || head.result() == BASS_OK) std::abort();
        if (head.add_line("\r\n") != HeadProgress::Refused) std::abort();
        if (head.accept_body()) std::abort();
        return 0;
    }
  }
  if (head.accept_body() != accepted) std::abort();
  if (!accepted && head.result() == BASS_OK) std::abort();
  return 0;
}
