// SPDX-License-Identifier: GPL-3.0-or-later
// Reads Ogg pages out of bytes by their headers (RFC 3533), without libogg
// and without checking the CRC: to cut a fixture at a page boundary, or to
// check which pages a download delivered and in what order.
#ifndef TOLVERA_TESTING_OGG_PAGES_H
#define TOLVERA_TESTING_OGG_PAGES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvera::testing {

struct OggPage {
  size_t offset = 0;         // where its "OggS" starts
  size_t header_length = 0;  // 27 bytes and the segment table
  size_t length = 0;         // header and body
  uint32_t serial = 0;
  uint32_t sequence = 0;
  int64_t granule = 0;
  bool beginning = false;    // the first page of its logical stream
  size_t end() const { return offset + length; }
};

// The page that starts at `offset`, or nullopt if no whole page does (no
// capture pattern there, or the data ends inside it).
std::optional<OggPage> ogg_page_at(std::string_view data, size_t offset);

}  // namespace tolvera::testing

#endif
