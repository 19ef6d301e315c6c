// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting one song out of the captured body, losslessly, at the station's
// own units: MPEG audio frames, ADTS frames, or the pages of one Ogg link.
//
// Offsets are body offsets: bytes of the station's body as the download
// callback received it, joined across reconnects, 0 being its first byte
// (the same numbering the library's title byte uses). The capture holds a
// window of that body starting at some offset, because the capture buffer
// drops its oldest blocks.
//
// A song is cut at the first whole unit at or after its start byte and ends
// where the next song's cut begins. A song that began before the capture
// does starts at the first whole unit received and is partial.
//
// Units are found by the library's own header parsers for MPEG audio and
// ADTS (decoder/framers/mpeg_header.h, adts_header.h) and by libogg for Ogg
// pages, whose CRC it checks. A free-format MPEG frame states no length: it
// is whole once the next frame's header has arrived.
//
// MPEG layer III frames may take part of their audio data from the frames
// before them (the bit reservoir, reached through main_data_begin), and a
// frame's first samples overlap the previous granule's. A cut right at the
// song would leave its first frames unable to decode, so the cut starts a
// few frames earlier (the lead-in): with the frames of the previous song
// that carry the data the song's first frame reaches back for, and the
// frame (MPEG-1; two for MPEG-2 and 2.5, whose frames hold one granule)
// before it with the data that one reaches back for. From there, the
// song's first frame decodes to the very samples it has in the whole
// stream; the file stays a run of the station's own frames. The lead-in is
// as long as the reservoir makes it, frame by frame: one frame where the
// song's first frame and the one before take nothing from earlier frames,
// typically three or four at 64 kbit/s. The writer puts an Info frame in
// front (InfoFrame.h) whose encoder delay tells gapless decoders to skip
// the lead-in's samples, so they play the song's frames and nothing else;
// other decoders play the lead-in, some tens of milliseconds of the
// previous song's tail.
//
// Layers I and II have no reservoir and no transform: a frame decodes by
// itself but for the synthesis filter's history (under half a frame), and
// the Info frame is a layer III convention that no decoder reads for them.
// A lead-in there could not be hidden, so their cut starts at the song.
//
// An Ogg song is its link: the cut starts at the link's first page, so its
// headers (and its own comments) come along, even when the title byte
// points into the link.
//
// Threads: pure functions of their arguments; any thread.
#ifndef TOLVERA_APP_RECORDER_SONGCUT_H
#define TOLVERA_APP_RECORDER_SONGCUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SongFormat { Unknown, Mpeg, Adts, Ogg };

enum class SongStart {
  Whole,    // the song's first unit is in the file
  Partial,  // the song began before the capture; the file starts later
};

enum class SongEnd {
  Open,    // no next song yet: the cut ends after the last whole unit held
  Closed,  // the cut ends where the next song's begins
};

// Bytes [begin, end) of the body.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange& other) const {
    return begin == other.begin && end == other.end;
  }
};

struct SongCut {
  SongFormat format = SongFormat::Unknown;
  std::string extension;     // "mp3", "mp2", "aac", "ogg", "opus"
  std::uint64_t begin = 0;   // body offset of the file's first byte
  std::uint64_t songBegin = 0;  // of the song's first unit (after a lead-in)
  std::uint64_t end = 0;     // body offset just past the file's last byte
  SongStart start = SongStart::Whole;
  SongEnd ending = SongEnd::Open;
  // Layer III: the samples (per channel) of the lead-in's frames, which a
  // gapless decoder is to skip; 0 for other formats and for a song that
  // starts the body.
  std::uint32_t leadInSamples = 0;
  // What the file holds, in order: the units from begin to end, adjoining
  // ones in one range. Bytes between units that belong to none (what a
  // reconnect's splice or a broken block left) are not written.
  std::vector<ByteRange> ranges;
};

// The format of the first run of whole units in the first 64 KiB of bytes,
// or Unknown.
SongFormat DetectSongFormat(std::string_view bytes);

// Cuts the song that starts at body offset songStart (and ends at
// nextSongStart, if that song has begun) out of capture, which holds the
// body from offset captureStart on. Nothing if the capture holds no whole
// unit of the song (or, for Ogg, a partial link whose headers are gone,
// which no decoder could play).
std::optional<SongCut> CutSong(std::string_view capture,
                               std::uint64_t captureStart,
                               std::uint64_t songStart,
                               std::optional<std::uint64_t> nextSongStart);

// How many whole MPEG audio frames frames holds, found as CutSong finds
// them (the writer counts a file's frames for its Info frame).
std::size_t CountMpegFrames(std::string_view frames);

// The part of cut's ranges at or past body offset written: what a song
// being kept still lacks, when it was written up to there from an earlier,
// open cut of the same song and the capture has grown since.
std::vector<ByteRange> RangesFrom(const SongCut& cut, std::uint64_t written);

#endif
