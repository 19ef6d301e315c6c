// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/fmp4_demux.h"

#include <algorithm>

#include "decoder/framers/adts_header.h"

namespace tolvera::audio {
namespace {

// An mdat is held whole until its samples are cut out; a segment is at
// most kMaxSegmentBytes anyway. Any other top-level box of more than this
// is passed over unread.
constexpr uint64_t kMaxHeldBox = 16 * 1024 * 1024;
constexpr size_t kMaxAdtsFrame = 8191;

// MP4 object type indications (ISO/IEC 14496-1) of the audio we decode.
constexpr uint8_t kMpeg4Audio = 0x40;
constexpr uint8_t kMpeg2AacMain = 0x66;
constexpr uint8_t kMpeg2AacLc = 0x67;
constexpr uint8_t kMpeg2Audio = 0x69;
constexpr uint8_t kMpeg1Audio = 0x6B;

// Big-endian reading of a piece of a box, checked.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool good() const { return good_; }
  size_t left() const { return good_ ? data_.size() - at_ : 0; }
  size_t position() const { return at_; }
  uint64_t read(size_t bytes) {
    if (!good_ || data_.size() - at_ < bytes) {
      good_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      value = (value << 8) | static_cast<unsigned char>(data_[at_ + i]);
    }
    at_ += bytes;
    return value;
  }
  void skip(size_t bytes) {
    if (!good_ || data_.size() - at_ < bytes) {
      good_ = false;
      return;
    }
    at_ += bytes;
  }
  std::string_view rest() const { return good_ ? data_.substr(at_) : std::string_view(); }

 private:
  std::string_view data_;
  size_t at_ = 0;
  bool good_ = true;
};

// Reads a NUL-terminated string; false when the box ends first.
bool skip_string(Reader* reader) {
  const std::string_view rest = reader->rest();
  const size_t end = rest.find('\0');
  if (!reader->good() || end == std::string_view::npos) return false;
  reader->skip(end + 1);
  return true;
}

// An emsg box's message (ISO/IEC 23009-1 5.10.3.3, versions 0 and 1),
// when it is an ID3 tag as HLS packagers put titles in; whatever scheme it
// names, its bytes decide.
std::optional<std::string_view> emsg_id3(std::string_view body) {
  Reader reader(body);
  const uint64_t version = reader.read(1);
  reader.skip(3);  // flags
  if (version == 0) {
    if (!skip_string(&reader) || !skip_string(&reader)) return std::nullopt;
    reader.skip(16);  // timescale, presentation time delta, duration, id
  } else if (version == 1) {
    reader.skip(20);  // timescale, presentation time (64), duration, id
    if (!skip_string(&reader) || !skip_string(&reader)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const std::string_view message = reader.rest();
  if (!reader.good() || message.substr(0, 3) != "ID3") return std::nullopt;
  return message;
}

struct Box {
  std::string_view type;
  std::string_view body;
  size_t header = 0;  // bytes before the body
};

// The boxes one after another in data; stops at the first that does not
// fit.
std::vector<Box> boxes_in(std::string_view data) {
  std::vector<Box> boxes;
  while (data.size() >= 8) {
    Reader reader(data);
    uint64_t size = reader.read(4);
    std::string_view type = data.substr(4, 4);
    reader.skip(4);
    size_t header = 8;
    if (size == 1) {
      size = reader.read(8);
      header = 16;
    } else if (size == 0) {
      size = data.size();
    }
    if (!reader.good() || size < header || size > data.size()) break;
    boxes.push_back({type, data.substr(header, size - header), header});
    data.remove_prefix(size);
  }
  return boxes;
}

std::optional<std::string_view> child(std::string_view parent, std::string_view type) {
  for (const Box& box : boxes_in(parent)) {
    if (box.type == type) return box.body;
  }
  return std::nullopt;
}

// A descriptor's length: up to four bytes of seven bits each.
size_t descriptor_length(Reader& reader) {
  size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t byte = reader.read(1);
    length = (length << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  return length;
}

// Reads bits from the front of an AudioSpecificConfig.
class BitReader {
 public:
  explicit BitReader(std::string_view data) : data_(data) {}
  bool good() const { return good_; }
  uint32_t read(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
      if (bit_ / 8 >= data_.size()) {
        good_ = false;
        return 0;
      }
      const auto byte = static_cast<unsigned char>(data_[bit_ / 8]);
      value = (value << 1) | ((byte >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return value;
  }

 private:
  std::string_view data_;
  size_t bit_ = 0;
  bool good_ = true;
};

uint32_t object_type(BitReader& bits) {
  uint32_t type = bits.read(5);
  return type == 31 ? 32 + bits.read(6) : type;
}

// ISO/IEC 14496-3 1.6.2.1. The ADTS header carries only the core object
// type (1 to 4) and a rate from the table; HE-AAC's explicit signalling is
// reduced to its core, which faad's implicit detection of SBR then finds.
bool configure_aac(std::string_view config, Fmp4Track* track) {
  BitReader bits(config);
  uint32_t type = object_type(bits);
  uint32_t frequency = bits.read(4);
  if (frequency == 0xF) return false;
  uint32_t channels = bits.read(4);
  if (type == 5 || type == 29) {
    if (bits.read(4) == 0xF) bits.read(24);
    type = object_type(bits);
  }
  if (!bits.good() || type < 1 || type > 4 || frequency > 12 || channels < 1 || channels > 7) {
    return false;
  }
  track->coding = Fmp4Track::Coding::Aac;
  track->profile = static_cast<uint8_t>(type - 1);
  track->frequency_index = static_cast<uint8_t>(frequency);
  track->channels = static_cast<uint8_t>(channels);
  return true;
}

// esds: an ES_Descriptor holding a DecoderConfigDescriptor holding the
// decoder's specific info.
bool configure_from_esds(std::string_view esds, Fmp4Track* track) {
  Reader reader(esds);
  reader.skip(4);  // version and flags
  if (reader.read(1) != 0x03) return false;
  descriptor_length(reader);
  reader.skip(2);  // ES_ID
  const uint64_t flags = reader.read(1);
  if (flags & 0x80) reader.skip(2);
  if (flags & 0x40) reader.skip(reader.read(1));
  if (flags & 0x20) reader.skip(2);
  if (reader.read(1) != 0x04) return false;
  descriptor_length(reader);
  const uint64_t indication = reader.read(1);
  reader.skip(12);  // stream type, buffer size, bitrates
  if (!reader.good()) return false;
  if (indication == kMpeg1Audio || indication == kMpeg2Audio) {
    track->coding = Fmp4Track::Coding::MpegAudio;
    return true;
  }
  if (indication != kMpeg4Audio && indication != kMpeg2AacMain && indication != kMpeg2AacLc) {
    return false;
  }
  if (reader.read(1) != 0x05) return false;
  const size_t length = descriptor_length(reader);
  std::string_view config = reader.rest().substr(0, length);
  if (!reader.good() || config.size() < 2) return false;
  return configure_aac(config, track);
}

// trak: a sound track whose sample entry is mp4a.
bool configure_from_trak(std::string_view trak, Fmp4Track* track) {
  std::optional<std::string_view> tkhd = child(trak, "tkhd");
  std::optional<std::string_view> mdia = child(trak, "mdia");
  if (!tkhd || !mdia) return false;
  std::optional<std::string_view> hdlr = child(*mdia, "hdlr");
  if (!hdlr || hdlr->size() < 12 || hdlr->substr(8, 4) != "soun") return false;
  Reader header(*tkhd);
  const uint64_t version = header.read(1);
  header.skip(3 + (version == 1 ? 16 : 8));
  track->track_id = static_cast<uint32_t>(header.read(4));
  if (!header.good()) return false;
  std::optional<std::string_view> minf = child(*mdia, "minf");
  std::optional<std::string_view> stbl = minf ? child(*minf, "stbl") : std::nullopt;
  std::optional<std::string_view> stsd = stbl ? child(*stbl, "stsd") : std::nullopt;
  if (!stsd || stsd->size() < 8) return false;
  for (const Box& entry : boxes_in(stsd->substr(8))) {
    // An audio sample entry's fields take 28 bytes before its boxes.
    if (entry.type != "mp4a" || entry.body.size() < 28) continue;
    std::optional<std::string_view> esds = child(entry.body.substr(28), "esds");
    if (esds && configure_from_esds(*esds, track)) return true;
  }
  return false;
}

}  // namespace

std::optional<Fmp4Demux::BoxHead> Fmp4Demux::box_head(std::string_view data) {
  if (data.size() < 8) return std::nullopt;
  Reader reader(data);
  const uint64_t size = reader.read(4);
  reader.skip(4);
  if (size == 1) {
    if (data.size() < 16) return std::nullopt;
    return BoxHead{reader.read(8), 16};
  }
  if (size == 0) return BoxHead{UINT64_MAX, 8};  // to the end of the segment
  return BoxHead{size, 8};
}

std::optional<Fmp4Track> parse_fmp4_init(std::string_view init) {
  std::optional<std::string_view> moov = child(init, "moov");
  if (!moov) return std::nullopt;
  for (const Box& box : boxes_in(*moov)) {
    if (box.type != "trak") continue;
    Fmp4Track track;
    if (!configure_from_trak(box.body, &track)) continue;
    if (std::optional<std::string_view> mvex = child(*moov, "mvex")) {
      for (const Box& trex : boxes_in(*mvex)) {
        if (trex.type != "trex") continue;
        Reader reader(trex.body);
        reader.skip(4);
        if (reader.read(4) != track.track_id) continue;
        reader.skip(8);  // sample description index, duration
        const uint64_t size = reader.read(4);
        if (reader.good()) track.default_sample_size = static_cast<uint32_t>(size);
      }
    }
    return track;
  }
  return std::nullopt;
}

void Fmp4Demux::push(const unsigned char* data, size_t size, std::string* elementary) {
  while (size > 0) {
    if (skipping_) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_left_, size));
      skip_left_ -= skipped;
      pending_at_ += skipped;
      data += skipped;
      size -= skipped;
      if (skip_left_ == 0) skipping_ = false;
      continue;
    }
    // Bytes until the box's header tells its size, then until the box is
    // whole.
    const std::optional<BoxHead> head = box_head(pending_);
    uint64_t wanted = pending_.size() < 8 ? 8 : 16;
    if (head) {
      if (head->size < head->header) {
        // Not a box: nothing after it can be found.
        skip(UINT64_MAX);
        continue;
      }
      if (head->size != UINT64_MAX && head->size > kMaxHeldBox) {
        skip(head->size);
        continue;
      }
      wanted = head->size;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted - pending_.size(), size));
    pending_.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    if (head && pending_.size() == head->size) {
      read_box(*head, elementary);
      pending_at_ += pending_.size();
      pending_.clear();
    } else if (pending_.size() > kMaxHeldBox) {
      skip(UINT64_MAX);
    }
  }
}

void Fmp4Demux::skip(uint64_t box_size) {
  skipping_ = true;
  skip_left_ = box_size == UINT64_MAX ? UINT64_MAX : box_size - pending_.size();
  pending_at_ += pending_.size();
  pending_.clear();
}

void Fmp4Demux::finish(std::string* elementary) {
  // A box whose size said "to the end of the segment", or one cut short:
  // what came of it is read.
  const std::optional<BoxHead> head = box_head(pending_);
  if (head && pending_.size() >= head->header) read_box(*head, elementary);
  pending_.clear();
}

void Fmp4Demux::read_box(const BoxHead& head, std::string* elementary) {
  const std::string_view box(pending_);
  const std::string_view type = box.substr(4, 4);
  const std::string_view body = box.substr(head.header);
  if (type == "moof") {
    read_moof(body, pending_at_);
  } else if (type == "mdat") {
    read_mdat(body, pending_at_ + head.header, elementary);
  } else if (type == "emsg") {
    // Its title belongs to the samples of the fragment that follows.
    if (std::optional<std::string_view> tag = emsg_id3(body)) found_id3(*tag, elementary->size());
  }
}

void Fmp4Demux::read_moof(std::string_view body, uint64_t moof_offset) {
  samples_.clear();
  for (const Box& traf : boxes_in(body)) {
    if (traf.type != "traf") continue;
    std::optional<std::string_view> tfhd = child(traf.body, "tfhd");
    if (!tfhd) continue;
    Reader header(*tfhd);
    const uint64_t flags = header.read(4) & 0xFFFFFF;
    if (header.read(4) != track_.track_id) continue;
    uint64_t base = moof_offset;
    if (flags & 0x01) base = header.read(8);
    if (flags & 0x02) header.skip(4);
    if (flags & 0x08) header.skip(4);
    uint32_t default_size = track_.default_sample_size;
    if (flags & 0x10) default_size = static_cast<uint32_t>(header.read(4));
    if (!header.good()) continue;
    uint64_t cursor = base;
    for (const Box& trun : boxes_in(traf.body)) {
      if (trun.type != "trun") continue;
      Reader run(trun.body);
      const uint64_t run_flags = run.read(4) & 0xFFFFFF;
      const uint64_t count = run.read(4);
      if (run_flags & 0x01) {
        cursor = base + static_cast<uint64_t>(static_cast<int64_t>(
                            static_cast<int32_t>(static_cast<uint32_t>(run.read(4)))));
      }
      if (run_flags & 0x04) run.skip(4);
      const size_t per_sample = ((run_flags & 0x100) ? 4 : 0) + ((run_flags & 0x200) ? 4 : 0) +
                                ((run_flags & 0x400) ? 4 : 0) + ((run_flags & 0x800) ? 4 : 0);
      // A count the box cannot hold is a broken box.
      if (!run.good() || (per_sample > 0 && count > run.left() / per_sample) ||
          (per_sample == 0 && count > 65536)) {
        break;
      }
      for (uint64_t i = 0; i < count; ++i) {
        if (run_flags & 0x100) run.skip(4);
        uint32_t size = default_size;
        if (run_flags & 0x200) size = static_cast<uint32_t>(run.read(4));
        if (run_flags & 0x400) run.skip(4);
        if (run_flags & 0x800) run.skip(4);
        if (!run.good()) break;
        samples_.push_back({cursor, size});
        cursor += size;
      }
    }
  }
}

void Fmp4Demux::read_mdat(std::string_view body, uint64_t body_offset, std::string* elementary) {
  for (const Sample& sample : samples_) {
    if (sample.offset < body_offset || sample.offset - body_offset > body.size() ||
        sample.size > body.size() - (sample.offset - body_offset)) {
      continue;
    }
    hand_out(body.substr(static_cast<size_t>(sample.offset - body_offset), sample.size),
             elementary);
  }
  samples_.clear();
}

void Fmp4Demux::hand_out(std::string_view sample, std::string* elementary) const {
  if (track_.coding == Fmp4Track::Coding::MpegAudio) {
    elementary->append(sample);
    return;
  }
  const size_t length = sample.size() + kAdtsHeaderBytes;
  if (sample.empty() || length > kMaxAdtsFrame) return;
  // ADTS without CRC: MPEG-4, one raw data block, buffer fullness 0x7FF
  // (variable bitrate).
  const unsigned char header[kAdtsHeaderBytes] = {
      0xFF,
      0xF1,
      static_cast<unsigned char>((track_.profile << 6) | (track_.frequency_index << 2) |
                                 (track_.channels >> 2)),
      static_cast<unsigned char>(((track_.channels & 3) << 6) | (length >> 11)),
      static_cast<unsigned char>((length >> 3) & 0xFF),
      static_cast<unsigned char>(((length & 7) << 5) | 0x1F),
      0xFC,
  };
  elementary->append(reinterpret_cast<const char*>(header), kAdtsHeaderBytes);
  elementary->append(sample);
}

}  // namespace tolvera::audio
