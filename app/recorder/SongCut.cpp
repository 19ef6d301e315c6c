// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongCut.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "decoder/framers/adts_header.h"
#include "decoder/ogg_state.h"
#include "decoder/framers/mpeg_header.h"

namespace {

using tolvera::audio::AdtsHeader;
using tolvera::audio::MpegHeader;

// One unit of the station's stream, found by its header.
struct Unit {
  std::size_t offset = 0;
  std::size_t length = 0;
  // MPEG layer III: how many bytes of audio data the frame takes from the
  // frames before it, and how many it carries itself for those after it.
  std::size_t reservoirNeed = 0;
  std::size_t mainDataSize = 0;
  bool linkStart = false;  // Ogg: the first page of its link
  std::size_t headerLength = 0;  // Ogg: the page's header, segment table included
  std::size_t end() const { return offset + length; }
};

const unsigned char* Bytes(std::string_view data, std::size_t offset) {
  return reinterpret_cast<const unsigned char*>(data.data()) + offset;
}

// The length of the free-format frame at frame, of which left bytes are
// held: up to the next header of its stream, which must be there (the
// frame's end is not known before), within the longest such frame.
std::size_t FreeFormatLength(const unsigned char* frame, std::size_t left) {
  return tolvera::audio::next_free_format_header(
      frame, std::min(left, tolvera::audio::kMpegMaxFreeFormatFrameBytes +
                                tolvera::audio::kMpegHeaderBytes));
}

// The MPEG audio frame at offset, if one starts there and is whole, with
// its successor checked too (see UnitAt).
std::optional<Unit> MpegFrameAt(std::string_view data, std::size_t offset) {
  constexpr std::size_t HeaderBytes = tolvera::audio::kMpegHeaderBytes;
  const std::size_t left = data.size() - offset;
  if (left < HeaderBytes) return std::nullopt;
  const unsigned char* frame = Bytes(data, offset);
  std::optional<MpegHeader> header = tolvera::audio::parse_mpeg_header(frame);
  if (!header) return std::nullopt;
  if (header->free_format) header->frame_bytes = FreeFormatLength(frame, left);
  const std::size_t length = header->frame_bytes;
  if (length == 0 || length > left) return std::nullopt;
  if (length != left) {
    if (left - length < HeaderBytes) return std::nullopt;
    std::optional<MpegHeader> next = tolvera::audio::parse_mpeg_header(frame + length);
    // Free-format frames of one stream also agree on their length.
    if (next && next->free_format) next->frame_bytes = FreeFormatLength(frame + length, left - length);
    if (!next || !header->same_stream(*next)) return std::nullopt;
  }
  Unit unit;
  unit.offset = offset;
  unit.length = length;
  if (header->layer == 3) {
    // The side info follows the header (and its CRC); it starts with
    // main_data_begin, 9 bits in MPEG-1 and 8 in MPEG-2 and 2.5.
    const bool mpeg1 = header->version == 10;
    const bool mono = header->channels == 1;
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t sideStart = HeaderBytes + (header->crc ? 2 : 0);
    if (sideStart + sideInfo > unit.length) return std::nullopt;
    const unsigned char* side = frame + sideStart;
    unit.reservoirNeed = mpeg1 ? (std::size_t{side[0]} << 1) | (side[1] >> 7) : side[0];
    unit.mainDataSize = unit.length - sideStart - sideInfo;
  }
  return unit;
}

// The ADTS frame at offset, if one starts there and is whole, with its
// successor checked too (see UnitAt).
std::optional<Unit> AdtsFrameAt(std::string_view data, std::size_t offset) {
  constexpr std::size_t HeaderBytes = tolvera::audio::kAdtsHeaderBytes;
  const std::size_t left = data.size() - offset;
  if (left < HeaderBytes) return std::nullopt;
  const std::optional<AdtsHeader> header = tolvera::audio::parse_adts_header(Bytes(data, offset));
  if (!header || header->frame_bytes > left) return std::nullopt;
  if (header->frame_bytes != left &&
      (left - header->frame_bytes < HeaderBytes ||
       !tolvera::audio::parse_adts_header(Bytes(data, offset + header->frame_bytes))))
    return std::nullopt;
  Unit unit;
  unit.offset = offset;
  unit.length = header->frame_bytes;
  return unit;
}

// The unit at offset if one starts there and is whole. MPEG and ADTS
// headers occur by chance in audio data, so a frame counts when the next
// starts right after it, or when it ends exactly where the data does.
std::optional<Unit> UnitAt(SongFormat format, std::string_view data, std::size_t offset) {
  return format == SongFormat::Adts ? AdtsFrameAt(data, offset) : MpegFrameAt(data, offset);
}

// The whole Ogg pages of data in order. libogg checks each page's CRC, so
// "OggS" inside a page's data, or a page the capture holds only part of,
// is not taken for one; it goes on at the next page after anything else.
std::vector<Unit> ListOggPages(std::string_view data) {
  // Fed to libogg in blocks, so that its buffer stays about a page long
  // however much the capture holds.
  constexpr std::size_t BlockBytes = std::size_t{64} << 10;
  tolvera::audio::OggSyncState sync;
  std::vector<Unit> pages;
  std::size_t fed = 0;
  std::size_t offset = 0;  // of the first byte libogg has not yet passed
  for (;;) {
    ogg_page page;
    const long found = ogg_sync_pageseek(sync.get(), &page);
    if (found < 0) {
      offset += static_cast<std::size_t>(-found);
    } else if (found > 0) {
      // A page of a version that does not exist yet is none a decoder reads.
      if (ogg_page_version(&page) == 0) {
        Unit unit;
        unit.offset = offset;
        unit.length = static_cast<std::size_t>(found);
        unit.linkStart = ogg_page_bos(&page) != 0;
        unit.headerLength = static_cast<std::size_t>(page.header_len);
        pages.push_back(unit);
      }
      offset += static_cast<std::size_t>(found);
    } else {
      if (fed == data.size()) break;
      const std::size_t block = std::min(BlockBytes, data.size() - fed);
      char* buffer = ogg_sync_buffer(sync.get(), static_cast<long>(block));
      if (buffer == nullptr) break;
      std::memcpy(buffer, data.data() + fed, block);
      ogg_sync_wrote(sync.get(), static_cast<long>(block));
      fed += block;
    }
  }
  return pages;
}

// The whole units of data in order, found again after anything that is not
// one (the capture's first block cut mid-unit, a reconnect's splice).
std::vector<Unit> ListUnits(SongFormat format, std::string_view data) {
  if (format == SongFormat::Ogg) return ListOggPages(data);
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
// it does in the whole stream. Layer III: its own reservoir data must be
// there, and so must the granules before it with theirs, because a frame's
// first samples are the overlap of its transform with the previous
// granule's, and the synthesis filter's history is that granule's output,
// itself overlapped with the one before. An MPEG-1 frame holds two
// granules, so the previous frame is enough; an MPEG-2 or 2.5 frame holds
// one, so the two before it are needed. Layers I and II have neither a
// reservoir nor a transform: only the synthesis filter's history, which
// settles within the first frame, so their file starts at the song (a
// lead-in there could not be hidden from any decoder; see SongCut.h).
std::size_t LeadInStart(const std::vector<Unit>& units, std::size_t first, const MpegHeader& header) {
  if (header.layer != 3) return first;
  const std::size_t granuleFrames = header.version == 10 ? 1 : 2;
  std::size_t start = ReservoirStart(units, first);
  std::size_t frame = first;
  for (std::size_t before = 0; before < granuleFrames; ++before) {
    if (frame == 0 || units[frame - 1].end() != units[frame].offset) break;
    --frame;
    start = std::min(start, ReservoirStart(units, frame));
  }
  return start;
}

std::string OggExtension(std::string_view data, const Unit& page) {
  return data.compare(page.offset + page.headerLength, 8, "OpusHead") == 0 ? "opus" : "ogg";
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
    const MpegHeader header = *tolvera::audio::parse_mpeg_header(Bytes(capture, units[first].offset));
    cut.extension = header.layer == 3 ? "mp3" : header.layer == 2 ? "mp2" : "mp1";
    begin = LeadInStart(units, first, header);
    cut.leadInSamples = static_cast<std::uint32_t>((first - begin) * header.samples);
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

std::size_t CountMpegFrames(std::string_view frames) {
  return ListUnits(SongFormat::Mpeg, frames).size();
}

std::vector<ByteRange> RangesFrom(const SongCut& cut, std::uint64_t written) {
  std::vector<ByteRange> rest;
  for (const ByteRange& range : cut.ranges) {
    if (range.end <= written) continue;
    rest.push_back({std::max(range.begin, written), range.end});
  }
  return rest;
}
