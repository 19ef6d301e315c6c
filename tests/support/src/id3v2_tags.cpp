// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/id3v2_tags.h"

#include <stdexcept>

#include "tolvera/testing/random_bytes.h"

namespace tolvera::testing {
namespace {

// Seven bits per byte, most significant first.
std::string syncsafe(uint32_t value) {
  if (value > kMaxId3v2Size) throw std::invalid_argument("too large for an ID3v2 size");
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0x7F);
    value >>= 7;
  }
  return bytes;
}

std::string big_endian(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

// A frame: id, size (syncsafe only from version 2.4 on), no flags, content.
std::string frame(Id3Version version, std::string_view id, std::string_view content) {
  auto size = static_cast<uint32_t>(content.size());
  std::string out(id);
  out += version == Id3Version::V2_4 ? syncsafe(size) : big_endian(size);
  out += std::string(2, '\0');
  out += content;
  return out;
}

}  // namespace

std::string id3v2_header(Id3Version version, uint32_t body_size) {
  std::string header = "ID3";
  header.push_back(static_cast<char>(version));
  header.push_back('\0');  // revision
  header.push_back('\0');  // flags: no unsynchronisation, no extended header
  header += syncsafe(body_size);
  return header;
}

std::string id3v2_tag(Id3Version version, std::string_view title,
                      size_t picture_bytes) {
  // Text encoding 0 (ISO-8859-1) is valid in both versions.
  std::string title_content = std::string(1, '\0') + std::string(title);
  // Encoding, MIME type, picture type 3 (front cover), empty description.
  std::string picture_content = std::string(1, '\0') + "image/jpeg" +
                                std::string(1, '\0') + "\x03" + std::string(1, '\0');
  picture_content += random_bytes(picture_bytes, 0x1D3);
  std::string frames = frame(version, "TIT2", title_content) +
                       frame(version, "APIC", picture_content);
  return id3v2_header(version, static_cast<uint32_t>(frames.size())) + frames;
}

}  // namespace tolvera::testing
