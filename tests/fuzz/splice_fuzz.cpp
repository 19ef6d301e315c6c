// SPDX-License-Identifier: GPL-3.0-or-later
// The splicer on arbitrary connections. The first byte chooses the body's
// framing (bytes or units, with or without a named length) and how many
// bytes each push hands over; the rest is split at every "CUT!" into
// connections, each ended by a way chosen from its own first byte. The
// clock advances a tenth of a second per push, so that matching also runs
// out of time. Checks what the download relies on: the sink gets exactly
// the bytes the splicer counts as handed on, never more than the
// connections brought, and a connection that broke off or was closed after
// only repeating what the stream had hands on nothing, and only a later
// connection may change the format.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "decoder/decoder.h"
#include "input/splice/splice.h"

namespace {

using namespace tolvera::audio;

std::vector<std::string_view> connections_of(std::string_view rest) {
  std::vector<std::string_view> connections;
  for (;;) {
    size_t cut = rest.find("CUT!");
    connections.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) return connections;
    rest.remove_prefix(cut + 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const BodyFraming framing = (mode & 1) != 0 ? BodyFraming::Bytes : BodyFraming::Units;
  const LengthNamed length = (mode & 2) != 0 ? LengthNamed::Yes : LengthNamed::No;
  const size_t piece = 1 + (mode >> 2) * 37u;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  uint64_t sunk = 0;
  uint64_t brought = 0;
  Splicer splicer(
      [&](const unsigned char*, size_t n) {
        sunk += n;
        return true;
      },
      decoder_plugins());
  bool first = true;
  splicer.on_new_format([&](const DecoderPlugin&) {
    if (first) std::abort();
    return true;
  });
  Splicer::Clock::time_point now{};
  for (std::string_view connection : connections_of(rest)) {
    if (first) {
      splicer.start(framing, length);
    } else {
      if (!splicer.spliceable()) break;
      // A server that ignored the range sends again up to what was had.
      uint64_t had = connection.empty() ? 0 : static_cast<uint8_t>(connection[0]);
      splicer.resume(framing == BodyFraming::Bytes ? std::min<uint64_t>(had, connection.size())
                                                   : 0);
    }
    const uint64_t before = splicer.handed_on();
    for (size_t at = 0; at < connection.size(); at += piece) {
      now += std::chrono::milliseconds(100);
      size_t n = std::min(piece, connection.size() - at);
      brought += n;
      if (!splicer.push(reinterpret_cast<const unsigned char*>(connection.data() + at), n,
                        now)) {
        break;
      }
    }
    const uint8_t how = connection.empty() ? 0 : static_cast<uint8_t>(connection.back());
    const ConnectionEnd end = how % 3 == 0   ? ConnectionEnd::Complete
                              : how % 3 == 1 ? ConnectionEnd::Closed
                                             : ConnectionEnd::Broken;
    splicer.end_connection(end);
    first = false;
    if (sunk != splicer.handed_on() || sunk > brought) std::abort();
    // A complete body ends the stream with what follows its last unit;
    // otherwise a connection that only repeated what the stream had hands
    // on nothing.
    if (end != ConnectionEnd::Complete && splicer.progress() == Progress::NothingNew &&
        splicer.handed_on() != before) {
      std::abort();
    }
  }
  return 0;
}
