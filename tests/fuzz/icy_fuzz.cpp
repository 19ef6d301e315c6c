// SPDX-License-Identifier: GPL-3.0-or-later
// The ICY filter on a station's body of arbitrary bytes: the first two
// bytes give the metadata interval (1 to 65536) and the third how many
// bytes each read hands over; the rest is the body. Each title the filter
// finds is decoded as a station's text would be. Checks what the input
// relies on: the audio handed on is exactly the body less its length bytes
// and blocks, every title (with its address) fits in a block and is keyed
// to a byte of the audio handed on, in order, and every decoded text is
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "input/body_sink.h"
#include "input/download_buffer.h"
#include "input/icy/icy_filter.h"
#include "support/utf8.h"
#include "tags/station_text.h"

namespace {

using namespace tolvera::audio;

void check(bool condition) {
  if (!condition) std::abort();
}

// Counts the audio the filter hands on.
class AudioCount final : public BodySink {
 public:
  bool push(const unsigned char*, size_t size) override {
    bytes += size;
    return true;
  }
  uint64_t next_byte() const override { return bytes; }

  uint64_t bytes = 0;
};

// What a correct filter hands on as audio: the body without its length
// bytes and blocks.
size_t audio_bytes_of(std::string_view body, size_t interval) {
  size_t audio = 0;
  size_t at = 0;
  while (at < body.size()) {
    const size_t run = std::min(interval, body.size() - at);
    audio += run;
    at += run;
    if (at >= body.size()) break;
    at += 1 + static_cast<size_t>(static_cast<unsigned char>(body[at])) * 16;
  }
  return audio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t interval = 1 + (static_cast<size_t>(data[0]) << 8 | data[1]);
  const size_t piece = 1 + data[2];
  const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

  auto station = std::make_shared<StationText>();
  AudioCount audio;
  DownloadBuffer tags(1);
  IcyFilter icy(audio, tags, station);
  uint64_t last_byte = 0;
  icy.start(interval);
  for (size_t at = 0; at < body.size(); at += piece) {
    const size_t n = std::min(piece, body.size() - at);
    check(icy.push(reinterpret_cast<const unsigned char*>(body.data()) + at, n));
    // Taken after every read, before the buffer's bound on tags drops any.
    for (const StreamTag& tag : tags.take_tags_up_to(UINT64_MAX)) {
      check(tag.title.size() + tag.stream_url.size() <= IcyFilter::kMaxBlockBytes);
      check(tag.byte >= last_byte && tag.byte <= audio.bytes);
      last_byte = tag.byte;
      check(is_valid_utf8(station->decode(tag.title)));
      check(is_valid_utf8(station->decode(tag.stream_url)));
    }
  }
  check(audio.bytes == audio_bytes_of(body, interval));
  return 0;
}
