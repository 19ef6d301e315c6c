#include "SongCut.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// One unit of the station's stream, found by its header.
struct Unit {
  std::size_t offset = 0;
  std::size_t length = 0;
  // MPEG layer III: how many bytes of audio data the frame takes from the
  // frames before it, and how many it carries itself for those after it.
  std::size_t reservoirNeed = 0;
  std::size_t mainDataSize = 0;
  bool linkStart = false;  // Ogg: the first page of its link
  std::size_t end() const { return offset + length; }
};

const unsigned char* Bytes(std::string_view data, std::size_t offset) {
  return reinterpret_cast<const unsigned char*>(data.data()) + offset;
}

// The MPEG audio frame header at data, if the four bytes are a valid one of
// a known length (free-format frames have none and are not cut).
struct MpegHeader {
  int version = 0;  // 1 for MPEG-1, 2 for MPEG-2 and 2.5
  int layer = 0;
  int sampleRate = 0;
  bool mono = false;
  bool crc = false;
  std::size_t length = 0;
};

std::optional<MpegHeader> ReadMpegHeader(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (h[1] >> 3) & 3;
  const int layerBits = (h[1] >> 1) & 3;
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 ||
      bitrateIndex == 15 || rateIndex == 3)
    return std::nullopt;
  static const int bitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int rates[3] = {44100, 48000, 32000};
  MpegHeader header;
  header.version = versionBits == 3 ? 1 : 2;
  header.layer = 4 - layerBits;
  header.sampleRate = rates[rateIndex] >> (versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2);
  header.mono = (h[3] >> 6) == 3;
  header.crc = (h[1] & 1) == 0;
  const long bitrate = bitrates[header.version - 1][header.layer - 1][bitrateIndex] * 1000L;
  const int padding = (h[2] >> 1) & 1;
  if (header.layer == 1)
    header.length = static_cast<std::size_t>((12 * bitrate / header.sampleRate + padding) * 4);
  else if (header.layer == 3 && header.version == 2)
    header.length = static_cast<std::size_t>(72 * bitrate / header.sampleRate + padding);
  else
    header.length = static_cast<std::size_t>(144 * bitrate / header.sampleRate + padding);
  return header;
}

bool SameStream(const MpegHeader& a, const MpegHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// The length of the ADTS frame at h, or 0.
std::size_t AdtsLength(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0;
  if (((h[2] >> 2) & 0xF) > 12) return 0;
  const std::size_t length = (std::size_t{h[3] & 3u} << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
  const std::size_t headerLength = (h[1] & 1) ? 7 : 9;
  return length > headerLength ? length : 0;
}

// The Ogg page at offset: its length, or 0 if no whole page starts there.
std::size_t OggPageLength(std::string_view data, std::size_t offset) {
  if (data.size() - offset < 27 || data.compare(offset, 4, "OggS") != 0) return 0;
  const unsigned char* page = Bytes(data, offset);
  if (page[4] != 0) return 0;
  const std::size_t segments = page[26];
  if (data.size() - offset < 27 + segments) return 0;
  std::size_t length = 27 + segments;
  for (std::size_t i = 0; i < segments; ++i) length += page[27 + i];
  return length <= data.size() - offset ? length : 0;
}

// The unit at offset if one starts there and is whole, with its successor
// checked too, for MPEG and ADTS, whose four-byte headers occur by chance in
// audio data: a unit counts when the next starts right after it, or when it
// ends exactly where the data does.
std::optional<Unit> UnitAt(SongFormat format, std::string_view data, std::size_t offset) {
  const std::size_t left = data.size() - offset;
  Unit unit;
  unit.offset = offset;
  if (format == SongFormat::Ogg) {
    unit.length = OggPageLength(data, offset);
    if (unit.length == 0) return std::nullopt;
    unit.linkStart = (Bytes(data, offset)[5] & 2) != 0;
    return unit;
  }
  if (left < 9) return std::nullopt;
  if (format == SongFormat::Adts) {
    unit.length = AdtsLength(Bytes(data, offset));
    if (unit.length == 0 || unit.length > left) return std::nullopt;
    if (unit.length != left && (left - unit.length < 6 || AdtsLength(Bytes(data, offset + unit.length)) == 0))
      return std::nullopt;
    return unit;
  }
  const std::optional<MpegHeader> header = ReadMpegHeader(Bytes(data, offset));
  if (!header || header->length > left) return std::nullopt;
  if (header->length != left) {
    if (left - header->length < 4) return std::nullopt;
    const std::optional<MpegHeader> next = ReadMpegHeader(Bytes(data, offset + header->length));
    if (!next || !SameStream(*header, *next)) return std::nullopt;
  }
  unit.length = header->length;
  if (header->layer == 3) {
    const std::size_t sideInfo = header->version == 1 ? (header->mono ? 17 : 32) : (header->mono ? 9 : 17);
    const std::size_t sideStart = 4 + (header->crc ? 2 : 0);
    if (sideStart + sideInfo > unit.length) return std::nullopt;
    const unsigned char* side = Bytes(data, offset + sideStart);
    unit.reservoirNeed = header->version == 1 ? (std::size_t{side[0]} << 1) | (side[1] >> 7) : side[0];
    unit.mainDataSize = unit.length - sideStart - sideInfo;
  }
  return unit;
}

// The whole units of data in order, found again after anything that is not
// one (the capture's first block cut mid-unit, a reconnect's splice).
std::vector<Unit> ListUnits(SongFormat format, std::string_view data) {
  std::vector<Unit> units;
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::optional<Unit> unit = UnitAt(format, data, offset);
    if (unit) {
      units.push_back(*unit);
      offset = unit->end();
    } else {
      ++offset;
    }
  }
  return units;
}

// The index of the first unit that starts at or after offset, or size().
std::size_t FirstAtOrAfter(const std::vector<Unit>& units, std::size_t offset) {
  std::size_t index = 0;
  while (index < units.size() && units[index].offset < offset) ++index;
  return index;
}

// The first of the adjoining frames before frame that carry the reservoir
// data frame reaches back for (frame itself if it needs none).
std::size_t ReservoirStart(const std::vector<Unit>& units, std::size_t frame) {
  std::size_t start = frame;
  std::size_t carried = 0;
  while (carried < units[frame].reservoirNeed && start > 0 &&
         units[start - 1].end() == units[start].offset) {
    --start;
    carried += units[start].mainDataSize;
  }
  return start;
}

// Where the file starts so that the song's first frame decodes exactly as
// it does in the whole stream: its own reservoir data must be there, and so
// must the previous frame's, because a layer III frame's first samples are
// the overlap of its own transform with the previous frame's.
std::size_t LeadInStart(const std::vector<Unit>& units, std::size_t first) {
  const std::size_t start = ReservoirStart(units, first);
  if (first == 0 || units[first - 1].end() != units[first].offset) return start;
  return std::min(start, ReservoirStart(units, first - 1));
}

std::string OggExtension(std::string_view data, const Unit& page) {
  const std::size_t bodyOffset = page.offset + 27 + Bytes(data, page.offset)[26];
  return data.compare(bodyOffset, 8, "OpusHead") == 0 ? "opus" : "ogg";
}

}  // namespace

SongFormat DetectSongFormat(std::string_view bytes) {
  bytes = bytes.substr(0, std::size_t{64} << 10);
  for (SongFormat format : {SongFormat::Ogg, SongFormat::Adts, SongFormat::Mpeg}) {
    const std::vector<Unit> units = ListUnits(format, bytes);
    // Three adjoining units, or all the data in fewer: a format's units do
    // not line up by chance.
    for (std::size_t i = 0; i + 2 < units.size(); ++i)
      if (units[i].end() == units[i + 1].offset && units[i + 1].end() == units[i + 2].offset)
        return format;
    if (!units.empty() && units.front().offset == 0 && units.back().end() == bytes.size()) {
      bool adjoining = true;
      for (std::size_t i = 0; i + 1 < units.size(); ++i)
        adjoining = adjoining && units[i].end() == units[i + 1].offset;
      if (adjoining) return format;
    }
  }
  return SongFormat::Unknown;
}

std::optional<SongCut> CutSong(std::string_view capture, std::uint64_t captureStart,
                               std::uint64_t songStart,
                               std::optional<std::uint64_t> nextSongStart) {
  const SongFormat format = DetectSongFormat(capture);
  if (format == SongFormat::Unknown) return std::nullopt;
  if (nextSongStart && *nextSongStart < captureStart) return std::nullopt;
  const std::vector<Unit> units = ListUnits(format, capture);
  if (units.empty()) return std::nullopt;

  SongCut cut;
  cut.format = format;
  std::size_t first = 0;
  if (songStart < captureStart) {
    cut.start = SongStart::Partial;
  } else {
    const std::size_t local = static_cast<std::size_t>(songStart - captureStart);
    // Bytes before the first whole unit are the rest of a unit whose start
    // the capture dropped, unless the capture holds the body's beginning
    // (where they are a tag or other lead-in, not audio).
    if (captureStart > 0 && local < units.front().offset) cut.start = SongStart::Partial;
    first = FirstAtOrAfter(units, local);
    if (first == units.size()) return std::nullopt;
  }

  std::size_t begin = first;
  if (format == SongFormat::Ogg) {
    // A link begins with its song: when a song began before the capture,
    // a first page that starts a link starts the next song, and the
    // song's own link is gone.
    if (cut.start == SongStart::Partial && units[first].linkStart) return std::nullopt;
    while (!units[begin].linkStart && begin > 0) --begin;
    if (!units[begin].linkStart) return std::nullopt;
    cut.extension = OggExtension(capture, units[begin]);
    first = begin;
  } else if (format == SongFormat::Adts) {
    cut.extension = "aac";
  } else {
    const int layer = 4 - ((Bytes(capture, units[first].offset)[1] >> 1) & 3);
    cut.extension = layer == 3 ? "mp3" : layer == 2 ? "mp2" : "mp1";
    begin = LeadInStart(units, first);
  }

  std::size_t last = units.size();  // one past the song's last unit
  if (nextSongStart) {
    const std::size_t next = FirstAtOrAfter(units, static_cast<std::size_t>(*nextSongStart - captureStart));
    if (next < units.size()) {
      last = next;
      cut.ending = SongEnd::Closed;
    }
  }
  if (format == SongFormat::Ogg) {
    // A link is one song: the next link's first page ends it.
    for (std::size_t i = first + 1; i < last; ++i) {
      if (units[i].linkStart) {
        last = i;
        cut.ending = SongEnd::Closed;
        break;
      }
    }
  }
  if (last <= first) return std::nullopt;

  cut.begin = captureStart + units[begin].offset;
  cut.songBegin = captureStart + units[first].offset;
  cut.end = captureStart + units[last - 1].end();
  for (std::size_t i = begin; i < last; ++i) {
    if (!cut.ranges.empty() && cut.ranges.back().end == captureStart + units[i].offset)
      cut.ranges.back().end = captureStart + units[i].end();
    else
      cut.ranges.push_back({captureStart + units[i].offset, captureStart + units[i].end()});
  }
  return cut;
}

std::vector<ByteRange> RangesFrom(const SongCut& cut, std::uint64_t written) {
  std::vector<ByteRange> rest;
  for (const ByteRange& range : cut.ranges) {
    if (range.end <= written) continue;
    rest.push_back({std::max(range.begin, written), range.end});
  }
  return rest;
}
