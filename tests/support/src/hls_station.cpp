// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/hls_station.h"

#include <algorithm>
#include <string_view>

#include "tolvera/testing/paths.h"

namespace tolvera::testing {

namespace tt = tolvera::testing;

namespace {

// Set names carry their container as a prefix, and rfind(prefix, 0) can match only at position 0,
// so this is a starts-with test. "ts_" means MPEG-TS, "fmp4_" fragmented MP4, and other names are
// treated as packed AAC.
bool is_fmp4(const std::string& set) { return set.rfind("fmp4_", 0) == 0; }

std::string extension_of(const std::string& set) {
  if (set.rfind("ts_", 0) == 0) return ".ts";
  return is_fmp4(set) ? ".m4s" : ".aac";
}

std::string content_type_of(const std::string& set) {
  if (set.rfind("ts_", 0) == 0) return "video/mp2t";
  return is_fmp4(set) ? "video/iso.segment" : "audio/aac";
}

std::string init_name(const std::string& set) { return "init-" + set + ".mp4"; }

// Most significant byte first: value 0x0105 in 2 bytes gives 01 05. Bits above the requested width
// are dropped silently.
std::string big_endian(uint32_t value, size_t bytes) {
  std::string out;
  for (size_t at = bytes; at-- > 0;) out.push_back(static_cast<char>(value >> (8 * at)));
  return out;
}

// ID3 sizes hold 7 bits a byte, the top bit clear: 200 becomes 00 00 01 48. Four bytes reach 28
// bits; higher bits are lost.
std::string syncsafe(uint32_t value) {
  std::string out;
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<char>((value >> shift) & 0x7F));
  return out;
}

// MPEG-2's CRC-32 of PSI sections.
uint32_t psi_crc(std::string_view data) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : data) {
    crc ^= static_cast<uint32_t>(static_cast<unsigned char>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

constexpr size_t kPacket = 188;
constexpr unsigned kMetadataPid = 0x0105;

// The PMT packet's section with a timed-metadata stream added, its CRC
// made again.
void add_metadata_stream(std::string* packet) {
  // Byte 4 is the pointer field, and the section begins that many bytes after it: pointer 0 gives
  // offset 5.
  const size_t section = 5 + static_cast<unsigned char>((*packet)[4]);
  size_t length = ((static_cast<unsigned char>((*packet)[section + 1]) & 0x0F) << 8) |
                  static_cast<unsigned char>((*packet)[section + 2]);
  // The 12-bit length counts what follows it, the 4 CRC bytes included. With section 5 and length
  // 18 the CRC sits at 22.
  const size_t crc_at = section + 3 + length - 4;
  // Stream type 0x15, the PID with its three reserved bits set (0xE105) and an empty descriptor
  // length. The explicit 2 keeps the zero byte, which would otherwise end the literal.
  const std::string entry = "\x15" + big_endian(0xE000 | kMetadataPid, 2) + std::string("\xF0\x00", 2);
  std::string body = packet->substr(section, crc_at - section) + entry;
  length += entry.size();
  body[1] = static_cast<char>((body[1] & 0xF0) | (length >> 8));
  body[2] = static_cast<char>(length & 0xFF);
  // The new length must be in place before this, as the CRC covers it.
  body += big_endian(psi_crc(body), 4);
  // Overwrites the old CRC and five stuffing bytes after it, so the packet stays 188 bytes long.
  // The section must therefore end at least five bytes before the packet does.
  packet->replace(section, body.size(), body);
}

// TS packets of the metadata stream carrying one PES packet of tag, the
// last filled out with adaptation-field stuffing.
std::string metadata_packets(const std::string& tag) {
  const std::string pts("\x21\x00\x01\x00\x01", 5);
  // The PES length counts what follows it: 3 flag and header-length bytes, 5 of timestamp, then
  // the tag. A tag of 100 bytes gives 108.
  std::string pes = std::string("\x00\x00\x01\xBD", 4) + big_endian(static_cast<uint32_t>(3 + 5 + tag.size()), 2) +
                    std::string("\x84\x80\x05", 3) + pts + tag;
  std::string out;
  unsigned continuity = 0;
  for (size_t at = 0; at < pes.size(); at += 184, ++continuity) {
    const std::string piece = pes.substr(at, 184);
    // Only the first packet carries the payload-unit-start bit (0x4000), which tells a demuxer
    // where the PES packet begins.
    std::string packet = "\x47" + big_endian((at == 0 ? 0x4000 : 0) | kMetadataPid, 2);
    if (piece.size() == 184) {
      packet.push_back(static_cast<char>(0x10 | (continuity & 0x0F)));
    } else {
      packet.push_back(static_cast<char>(0x30 | (continuity & 0x0F)));
      // The adaptation field's length byte doesn't count itself. A last piece of 30 bytes gets
      // 153: 4 header + 1 length + 153 + 30 = 188. A piece of 183 gets length 0 and no flags byte.
      const size_t stuffing = 184 - piece.size() - 1;
      packet.push_back(static_cast<char>(stuffing));
      if (stuffing > 0) packet += '\x00' + std::string(stuffing - 1, '\xFF');
    }
    out += packet + piece;
  }
  return out;
}

bool is_pmt(const std::string& packet) {
  // ffmpeg's: a section starting in the packet, pointer 0, table id 2.
  return (packet[1] & 0x40) && packet[4] == 0 && packet[5] == 0x02;
}

}  // namespace

std::string hls_segment(const std::string& set, int index) {
  return tt::read_fixture("hls/" + set + "/segment" + std::to_string(index) + extension_of(set));
}

// The tag's size leaves out its own 10-byte header, so a size of 200 cuts 210 bytes. Capping at
// the segment's length keeps substr from throwing when the size runs past the end. Only one
// leading tag is removed.
std::string without_id3(const std::string& segment) {
  if (segment.compare(0, 3, "ID3") != 0 || segment.size() < 10) return segment;
  size_t size = 0;
  for (size_t at = 6; at < 10; ++at) size = (size << 7) | (static_cast<unsigned char>(segment[at]) & 0x7F);
  return segment.substr(std::min(segment.size(), 10 + size));
}

// Content goes in as given, so a text frame's leading encoding byte must already be part of it.
std::string id3_text_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  for (const auto& [id, content] : frames) {
    body += id + syncsafe(static_cast<uint32_t>(content.size())) + std::string(2, '\0') + content;
  }
  return std::string("ID3\x04\x00\x00", 6) + syncsafe(static_cast<uint32_t>(body.size())) + body;
}

std::string with_id3(const std::string& set, const std::string& segment, const std::string& tag) {
  if (is_fmp4(set)) {
    // A version 0 emsg body: version and flags, the scheme and an empty value each ended by a
    // zero, timescale 1000, then three zero fields (time delta, duration, id) before the tag.
    const std::string message = std::string(4, '\0') + "https://aomedia.org/emsg/ID3" +
                                std::string(2, '\0') + big_endian(1000, 4) +
                                std::string(12, '\0') + tag;
    const std::string emsg = big_endian(static_cast<uint32_t>(8 + message.size()), 4) + "emsg" + message;
    // find lands on the box type, while the box starts 4 bytes earlier at its size; the emsg goes
    // in before that. Without a moof the second substr throws.
    const size_t moof = segment.find("moof");
    return segment.substr(0, moof - 4) + emsg + segment.substr(moof - 4);
  }
  if (set.rfind("ts_", 0) != 0) return tag + segment;
  std::string out;
  bool tag_sent = false;
  // Each PMT gains the metadata stream so that the tables agree, but the tag follows only the
  // first. A segment without a PMT gets no tag, and a trailing partial packet is dropped.
  for (size_t at = 0; at + kPacket <= segment.size(); at += kPacket) {
    std::string packet = segment.substr(at, kPacket);
    if (is_pmt(packet)) {
      add_metadata_stream(&packet);
      if (!tag_sent) packet += metadata_packets(tag);
      tag_sent = true;
    }
    out += packet;
  }
  return out;
}

// "/live/a.m3u8" gives the directory "/live/"; a path without a slash gives an empty one.
// Publishing here means the playlist answers before the first append.
HlsStation::HlsStation(tt::LoopbackServer& server, std::string path)
    : server_(server), path_(std::move(path)) {
  directory_ = path_.substr(0, path_.rfind('/') + 1);
  publish();
}

// Takes mutex_ itself, so it can't be called with the lock held. An unknown sequence gives an
// empty path.
std::string HlsStation::segment_path(uint64_t sequence) const {
  std::lock_guard lock(mutex_);
  for (const Listed& listed : all_) {
    if (listed.sequence == sequence) {
      return directory_ + "seg" + std::to_string(sequence) + extension_of(listed.segment.set);
    }
  }
  return {};
}

// The segment and its init file are set on the server before publish lists them, so a client that
// sees a new entry can fetch it. A missing segment is still numbered and listed, but answers 404.
void HlsStation::append(const StationSegment& segment) {
  {
    std::lock_guard lock(mutex_);
    const uint64_t sequence = all_.empty() ? 0 : all_.back().sequence + 1;
    all_.push_back({sequence, segment});
    const std::string path =
        directory_ + "seg" + std::to_string(sequence) + extension_of(segment.set);
    if (segment.missing) {
      server_.set(path, tt::Reply::status_only("HTTP/1.1 404 Not Found"));
    } else {
      std::string body = hls_segment(segment.set, segment.index);
      if (!segment.id3.empty()) body = with_id3(segment.set, body, segment.id3);
      server_.set(path, tt::Reply::ok(body, content_type_of(segment.set)));
    }
    if (is_fmp4(segment.set)) {
      server_.set(directory_ + init_name(segment.set),
                  tt::Reply::ok(tt::read_fixture("hls/" + segment.set + "/init.mp4"), "video/mp4"));
    }
  }
  // publish locks mutex_ itself, hence the inner scope that releases it first.
  publish();
}

void HlsStation::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  publish();
}

// The lines go into the playlist as given, ahead of the target duration, so each must bring its
// own newline.
void HlsStation::set_header_lines(std::string lines) {
  {
    std::lock_guard lock(mutex_);
    header_lines_ = std::move(lines);
  }
  publish();
}

size_t HlsStation::requests_for(uint64_t sequence) const {
  const std::string path = segment_path(sequence);
  size_t count = 0;
  for (const tt::RecordedRequest& request : server_.requests()) {
    if (request.target == path) ++count;
  }
  return count;
}

// 0 stands both for an empty station and for one whose last segment is number 0.
uint64_t HlsStation::last_sequence() const {
  std::lock_guard lock(mutex_);
  return all_.empty() ? 0 : all_.back().sequence;
}

// Reads the fixtures again instead of the served bodies, so tags added by with_id3 don't appear.
// Segments that have left the window still count.
std::string HlsStation::elementary_from(uint64_t from) const {
  std::lock_guard lock(mutex_);
  std::string audio;
  for (const Listed& listed : all_) {
    if (listed.sequence < from || listed.segment.missing) continue;
    audio += without_id3(hls_segment(listed.segment.set, listed.segment.index));
  }
  return audio;
}

void HlsStation::publish() {
  std::string body;
  {
    std::lock_guard lock(mutex_);
    size_t first = 0;
    // A window of 0 lists everything. With 7 segments and a window of 3, first is 4 and the media
    // sequence starts there.
    if (window_ > 0 && all_.size() > window_) first = all_.size() - window_;
    body = "#EXTM3U\n#EXT-X-VERSION:3\n" + header_lines_ + "#EXT-X-TARGETDURATION:1\n";
    const uint64_t media_sequence = first < all_.size() ? all_[first].sequence : 0;
    body += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(media_sequence) + "\n";
    // Starts empty on each publish, so the first fMP4 segment listed gets its map even after
    // earlier ones slid out of the window.
    std::string map;
    for (size_t at = first; at < all_.size(); ++at) {
      const Listed& listed = all_[at];
      if (listed.segment.discontinuity) body += "#EXT-X-DISCONTINUITY\n";
      if (is_fmp4(listed.segment.set) && map != listed.segment.set) {
        map = listed.segment.set;
        body += "#EXT-X-MAP:URI=\"" + init_name(map) + "\"\n";
      }
      body += "#EXTINF:1.0,\nseg" + std::to_string(listed.sequence) +
              extension_of(listed.segment.set) + "\n";
    }
    if (finished_) body += "#EXT-X-ENDLIST\n";
  }
  server_.set(path_, tt::Reply::ok(body, "application/vnd.apple.mpegurl"));
}

}  // namespace tolvera::testing
