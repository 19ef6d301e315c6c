// SPDX-License-Identifier: GPL-3.0-or-later
// The audio of an MPEG-2 transport stream segment (ISO/IEC 13818-1): the
// program association table names the program map table, which names the
// elementary streams; the first audio stream of ADTS AAC (stream type 0x0F)
// or MPEG audio (0x03, 0x04) is read from its PES packets and handed out
// as its frames. The first timed metadata stream (0x15) is read for the
// ID3 tags in its PES packets: their titles go to take_titles(), at the
// audio that follows each. Other streams (video) are passed over.
//
// Packets are 188 bytes from a 0x47 sync byte; after a lost sync the
// demuxer looks for the next sync byte. Tables are read from the packet
// that starts them (the few bytes a radio station's PAT and PMT take).
// Input it cannot read is skipped, never trusted: every length is checked
// against the packet it is in.
#ifndef TOLVERA_AUDIO_INPUT_HLS_TS_DEMUX_H
#define TOLVERA_AUDIO_INPUT_HLS_TS_DEMUX_H

#include <cstdint>
#include <optional>
#include <string>

#include "input/hls/segment_demux.h"

namespace tolvera::audio {

inline constexpr size_t kTsPacketBytes = 188;
inline constexpr unsigned char kTsSyncByte = 0x47;

// A timed-metadata PES packet being read: where the audio stood at its
// start, and its payload (an ID3 tag).
struct TsMetadataPes {
  size_t elementary_offset = 0;
  std::string bytes;
};

class TsDemux final : public SegmentDemux {
 public:
  void push(const unsigned char* data, size_t size, std::string* elementary) override;
  void finish(std::string* elementary) override;

  // The audio stream's type once the program map table named it.
  std::optional<uint8_t> audio_stream_type() const { return audio_type_; }

 private:
  void read_packet(const unsigned char* packet, std::string* elementary);
  void read_pat(const unsigned char* payload, size_t size);
  void read_pmt(const unsigned char* payload, size_t size);
  void read_pes(const unsigned char* payload, size_t size, bool starts, std::string* elementary);
  void read_metadata(const unsigned char* payload, size_t size, bool starts,
                     size_t elementary_offset);
  // The metadata PES packet read so far is whole: its title is kept.
  void end_metadata();

  std::string pending_;  // the start of a packet not yet whole
  std::optional<uint16_t> pmt_pid_;
  std::optional<uint16_t> audio_pid_;
  std::optional<uint8_t> audio_type_;
  bool in_pes_ = false;  // the audio PID's current PES began in this segment
  std::optional<uint16_t> metadata_pid_;
  std::optional<TsMetadataPes> metadata_;  // a metadata PES packet being read
};

}  // namespace tolvera::audio

#endif
