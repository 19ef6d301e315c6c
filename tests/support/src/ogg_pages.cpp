// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/ogg_pages.h"

namespace tolvera::testing {
namespace {

// Parses one Ogg page at a given offset into its sizes, flag, granule, serial and sequence.
// Multi-byte fields are put together byte by byte, so neither alignment nor host byte order
// matters. The result is empty unless the whole page lies within the data.
uint32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<OggPage> ogg_page_at(std::string_view data, size_t offset) {
  constexpr size_t kFixedHeader = 27;
  if (offset > data.size() || data.size() - offset < kFixedHeader ||
      data.compare(offset, 4, "OggS") != 0) {
    return std::nullopt;
  }
  auto* bytes = reinterpret_cast<const unsigned char*>(data.data()) + offset;
  size_t segments = bytes[26];
  OggPage page;
  page.offset = offset;
  page.header_length = kFixedHeader + segments;
  // The segment table must be complete before the loop below reads it.
  if (data.size() - offset < page.header_length) return std::nullopt;
  page.length = page.header_length;
  // Each table entry is a segment's size: entries 255 and 10 give a 29-byte header and a 294-byte
  // page.
  for (size_t i = 0; i < segments; ++i) page.length += bytes[kFixedHeader + i];
  if (data.size() - offset < page.length) return std::nullopt;
  page.beginning = (bytes[5] & 2) != 0;
  page.granule = static_cast<int64_t>(static_cast<uint64_t>(little_endian_32(bytes + 6)) |
                                      static_cast<uint64_t>(little_endian_32(bytes + 10)) << 32);
  page.serial = little_endian_32(bytes + 14);
  page.sequence = little_endian_32(bytes + 18);
  return page;
}

}  // namespace tolvera::testing
