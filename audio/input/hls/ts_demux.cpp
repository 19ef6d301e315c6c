// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/ts_demux.h"

namespace tolvera::audio {
namespace {

constexpr uint16_t kPatPid = 0x0000;
constexpr uint8_t kPatTableId = 0x00;
constexpr uint8_t kPmtTableId = 0x02;
// Stream types (ISO/IEC 13818-1 table 2-34) the decoder plugins read.
constexpr uint8_t kMpeg1Audio = 0x03;
constexpr uint8_t kMpeg2Audio = 0x04;
constexpr uint8_t kAdtsAac = 0x0F;
// Timed metadata in PES packets: ID3 tags, as HLS carries them.
constexpr uint8_t kMetadataPes = 0x15;
// A metadata PES packet of more than this is passed over unread.
constexpr size_t kMaxMetadataBytes = 64 * 1024;

uint16_t pid_of(const unsigned char* packet) {
  return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

// The section a PSI payload starts with, after its pointer field, checked
// against the payload: its table id, and the bytes from the table id to
// the end of the section without its CRC.
struct Section {
  uint8_t table_id = 0xFF;
  const unsigned char* data = nullptr;
  size_t size = 0;
};

Section section_of(const unsigned char* payload, size_t size) {
  if (size < 1) return {};
  size_t pointer = payload[0];
  if (1 + pointer + 3 > size) return {};
  const unsigned char* section = payload + 1 + pointer;
  size_t left = size - 1 - pointer;
  size_t length = ((section[1] & 0x0F) << 8) | section[2];
  // The long-form header (8 bytes) and the CRC (4) at least.
  if (length < 9 || 3 + length > left) return {};
  return {section[0], section, 3 + length - 4};
}

}  // namespace

void TsDemux::push(const unsigned char* data, size_t size, std::string* elementary) {
  while (size > 0) {
    if (pending_.empty()) {
      // Look for a sync byte; whatever comes before it is not a packet.
      size_t skipped = 0;
      while (skipped < size && data[skipped] != kTsSyncByte) ++skipped;
      data += skipped;
      size -= skipped;
      if (size == 0) break;
      if (size >= kTsPacketBytes) {
        read_packet(data, elementary);
        data += kTsPacketBytes;
        size -= kTsPacketBytes;
        continue;
      }
    }
    size_t wanted = std::min(kTsPacketBytes - pending_.size(), size);
    pending_.append(reinterpret_cast<const char*>(data), wanted);
    data += wanted;
    size -= wanted;
    if (pending_.size() == kTsPacketBytes) {
      read_packet(reinterpret_cast<const unsigned char*>(pending_.data()), elementary);
      pending_.clear();
    }
  }
}

void TsDemux::finish(std::string*) {
  pending_.clear();
  end_metadata();
}

void TsDemux::read_packet(const unsigned char* packet, std::string* elementary) {
  const bool transport_error = (packet[1] & 0x80) != 0;
  if (transport_error) return;
  const bool payload_start = (packet[1] & 0x40) != 0;
  const uint16_t pid = pid_of(packet);
  const unsigned adaptation = (packet[3] >> 4) & 0x03;
  size_t offset = 4;
  if (adaptation & 0x02) offset += 1 + packet[4];
  if ((adaptation & 0x01) == 0 || offset >= kTsPacketBytes) return;  // no payload
  const unsigned char* payload = packet + offset;
  const size_t size = kTsPacketBytes - offset;
  if (pid == kPatPid) {
    if (payload_start) read_pat(payload, size);
  } else if (pmt_pid_ && pid == *pmt_pid_) {
    if (payload_start) read_pmt(payload, size);
  } else if (audio_pid_ && pid == *audio_pid_) {
    read_pes(payload, size, payload_start, elementary);
  } else if (metadata_pid_ && pid == *metadata_pid_) {
    read_metadata(payload, size, payload_start, elementary->size());
  }
}

void TsDemux::read_pat(const unsigned char* payload, size_t size) {
  Section section = section_of(payload, size);
  if (section.table_id != kPatTableId) return;
  // After the 8-byte header: program number (16), reserved (3), PID (13).
  for (size_t at = 8; at + 4 <= section.size; at += 4) {
    const unsigned program = (section.data[at] << 8) | section.data[at + 1];
    if (program == 0) continue;  // the network information table
    pmt_pid_ = static_cast<uint16_t>(((section.data[at + 2] & 0x1F) << 8) | section.data[at + 3]);
    return;
  }
}

void TsDemux::read_pmt(const unsigned char* payload, size_t size) {
  Section section = section_of(payload, size);
  if (section.table_id != kPmtTableId || section.size < 12) return;
  const size_t program_info = ((section.data[10] & 0x0F) << 8) | section.data[11];
  bool found_audio = false;
  bool found_metadata = false;
  for (size_t at = 12 + program_info; at + 5 <= section.size;) {
    const uint8_t type = section.data[at];
    const uint16_t pid =
        static_cast<uint16_t>(((section.data[at + 1] & 0x1F) << 8) | section.data[at + 2]);
    const size_t info = ((section.data[at + 3] & 0x0F) << 8) | section.data[at + 4];
    const bool audio = type == kAdtsAac || type == kMpeg1Audio || type == kMpeg2Audio;
    if (audio && !found_audio) {
      found_audio = true;
      if (audio_pid_ && *audio_pid_ != pid) in_pes_ = false;
      audio_pid_ = pid;
      audio_type_ = type;
    } else if (type == kMetadataPes && !found_metadata) {
      found_metadata = true;
      if (metadata_pid_ && *metadata_pid_ != pid) metadata_.reset();
      metadata_pid_ = pid;
    }
    at += 5 + info;
  }
}

void TsDemux::read_pes(const unsigned char* payload, size_t size, bool starts,
                       std::string* elementary) {
  if (!starts) {
    // The rest of a PES packet whose start this segment had.
    if (in_pes_) elementary->append(reinterpret_cast<const char*>(payload), size);
    return;
  }
  in_pes_ = false;
  // packet_start_code_prefix 00 00 01, stream id, length (16), then for an
  // audio stream two flag bytes and the header's remaining length.
  if (size < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return;
  const size_t header = 9 + payload[8];
  if (header > size) return;
  in_pes_ = true;
  elementary->append(reinterpret_cast<const char*>(payload + header), size - header);
}

void TsDemux::read_metadata(const unsigned char* payload, size_t size, bool starts,
                            size_t elementary_offset) {
  if (!starts) {
    if (metadata_ && metadata_->bytes.size() + size <= kMaxMetadataBytes) {
      metadata_->bytes.append(reinterpret_cast<const char*>(payload), size);
    } else {
      metadata_.reset();  // too long to be a title's: passed over
    }
    return;
  }
  end_metadata();
  if (size < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return;
  const size_t header = 9 + payload[8];
  if (header > size) return;
  // Its title belongs to the audio that follows it in the stream.
  metadata_.emplace();
  metadata_->elementary_offset = elementary_offset;
  metadata_->bytes.assign(reinterpret_cast<const char*>(payload + header), size - header);
}

void TsDemux::end_metadata() {
  if (!metadata_) return;
  found_id3(metadata_->bytes, metadata_->elementary_offset);
  metadata_.reset();
}

}  // namespace tolvera::audio
