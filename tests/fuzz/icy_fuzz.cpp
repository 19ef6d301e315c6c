// A station's body with in-band metadata, on arbitrary bytes: the first
// two bytes give the metadata interval (1 to 65536) and the third how many
// bytes each read hands over; the rest is the body. Each block is parsed as
// a title, and each title decoded as a station's text would be. Checks
// what the input relies on: the audio handed on is exactly the body less
// its length bytes and blocks, every block is at most 255 × 16 bytes, a
// parsed title is no longer than its block, and every decoded text is
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/http/icy_metadata.h"
#include "support/utf8.h"
#include "tags/icy_title.h"
#include "tags/station_text.h"

namespace {

using namespace tolvera::audio;

void check(bool condition) {
  if (!condition) std::abort();
}

// What a correct demuxer hands on as audio: the body without its length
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

  StationText station;
  size_t audio = 0;
  IcyMetadata icy(
      [&](const unsigned char*, size_t n) {
        audio += n;
        return true;
      },
      [&](std::string_view block) {
        check(!block.empty() && block.size() <= IcyMetadata::kMaxBlockBytes &&
              block.size() % 16 == 0);
        std::optional<IcyTitle> title = parse_icy_metadata(block);
        if (!title) return true;
        check(title->title.size() + title->stream_url.size() <= block.size());
        station.learn(title->title);
        check(is_valid_utf8(station.decode(title->title)));
        check(is_valid_utf8(station.decode(title->stream_url)));
        return true;
      });
  icy.start(interval);
  for (size_t at = 0; at < body.size(); at += piece) {
    const size_t n = std::min(piece, body.size() - at);
    check(icy.feed(reinterpret_cast<const unsigned char*>(body.data()) + at, n));
  }
  check(audio == audio_bytes_of(body, interval));
  return 0;
}
