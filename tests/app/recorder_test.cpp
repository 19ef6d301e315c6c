// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's core: cutting a song out of the captured body at the
// station's own units, naming its file, writing it on the writer's thread
// and tagging it. Bodies are built from fixtures, with titles at known
// bytes; each file is compared with the station's units byte for byte and
// decoded by mpg123 or ffmpeg.
//
// Longer than most files: the cutter's, the writer's and the names' cases
// share the fixtures' frame readers and the decoder runs; the saver's
// cases have a file of their own (song_saver_test.cpp).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTranslator>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/framers/mpeg_header.h"
#include "recorder/SongCut.h"
#include "recorder/SongFile.h"
#include "recorder/SongTags.h"
#include "window/Translations.h"
#include "recorder/SongWriter.h"
#include "tolvera/testing/child_process.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/ogg_pages.h"
#include "tolvera/testing/paths.h"
#include "song_files.h"

namespace tt = tolvera::testing;
using song_files::AdtsFrameBounds;
using song_files::Id3v2Size;
using song_files::MpegFrameStarts;
using song_files::WithoutId3v2;
using song_files::OggPages;
using song_files::ReadFile;

namespace {

// What a program said and how it ended.
struct ToolRun {
  int status = -1;
  std::string output;
  std::string errors;
};

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& scratch) {
  const std::string output = scratch + "/tool.out";
  const std::string errors = scratch + "/tool.err";
  ::unlink(output.c_str());
  ::unlink(errors.c_str());
  int error = 0;
  const pid_t pid = tt::spawn_process(arguments, tt::environment_without({}), output, errors, &error);
  ToolRun run;
  if (pid <= 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadFile(output);
  run.errors = ReadFile(errors);
  return run;
}

// The frames of the free-format fixture, which lame wrote at 100 kbit/s and
// 44.1 kHz: 326 bytes a frame, 327 with the padding bit (byte 2, bit 1).
std::vector<std::size_t> FreeFormatFrameStarts(std::string_view body) {
  std::vector<std::size_t> starts;
  std::size_t offset = 0;
  while (offset + 4 <= body.size() && static_cast<unsigned char>(body[offset]) == 0xFF) {
    starts.push_back(offset);
    offset += 326 + ((static_cast<unsigned char>(body[offset + 2]) >> 1) & 1);
  }
  return offset == body.size() ? starts : std::vector<std::size_t>();
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.isValid()); }

  // Writes the cut of body through a writer, as the window would, and
  // returns the file's path once the writer is done.
  std::string Keep(std::string_view body, const SongCut& cut, const SongTags& tags,
                   const std::string& name = "song") {
    std::vector<std::string> finished;
    std::mutex mutex;
    {
      SongWriter writer([](const WriteFailure&) { ADD_FAILURE() << "the writer failed"; },
                        [&](const std::string& path) {
                          std::lock_guard<std::mutex> lock(mutex);
                          finished.push_back(path);
                        });
      EXPECT_TRUE(writer.Begin(Directory(), name + "." + cut.extension, cut.format, tags,
                               cut.leadInSamples));
      // In blocks, as a recording receives them.
      for (const ByteRange& range : cut.ranges)
        for (std::uint64_t at = range.begin; at < range.end; at += 4096)
          EXPECT_TRUE(writer.Append(std::string(body.substr(at, std::min<std::uint64_t>(4096, range.end - at)))));
      EXPECT_TRUE(writer.End());
    }
    EXPECT_EQ(finished.size(), 1u);
    return finished.empty() ? std::string() : finished.front();
  }

  std::string Directory() const { return scratch.path().toStdString() + "/Tolvera/Station"; }
  std::string Scratch() const { return scratch.path().toStdString(); }

  QTemporaryDir scratch;
};

SongTags StationTags(const std::string& text) {
  return TagsFromText(text, "Radio Prueba", "http://127.0.0.1:8000/stream", "2026-12-21");
}

// Whether a saved MP3 tells gapless decoders to skip its lead-in.
enum class Gapless {
  Told,    // an Info frame with the lead-in as its delay comes first
  Untold,  // no Info frame: no lead-in, or free format
};

// A song of an MPEG layer III station: the body is one continuous encoding
// (every frame leans on the bit reservoir), titles at frame `frame` plus
// `into` bytes, the capture holding the body from captureFrame plus
// captureInto on.
struct MpegCase {
  const char* name;
  std::size_t frame, into;
  std::optional<std::size_t> nextFrame;
  std::size_t nextInto;
  std::size_t captureFrame, captureInto;
  SongStart start;
  Gapless gapless = Gapless::Told;
  const char* fixture = "tone880_noise_44k1_stereo_64k.mp3";
  std::vector<std::size_t> (*frameStarts)(std::string_view) = MpegFrameStarts;
  std::size_t leastFrames = 600;
};

void PrintTo(const MpegCase& c, std::ostream* out) { *out << c.name; }

// The Info frame's fields a gapless decoder reads, if the file's first
// frame is one.
struct InfoTag {
  std::size_t frameBytes = 0;
  std::uint32_t frames = 0;
  std::uint32_t delay = 0, padding = 0;
};

std::optional<InfoTag> ReadInfoTag(std::string_view file) {
  if (file.size() < 4) return std::nullopt;
  const auto* frame = reinterpret_cast<const unsigned char*>(file.data());
  const std::optional<tolvera::audio::MpegHeader> header = tolvera::audio::parse_mpeg_header(frame);
  if (!header || header->frame_bytes > file.size()) return std::nullopt;
  const bool mpeg1 = header->version == 10, mono = header->channels == 1;
  const std::size_t tag = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (file.compare(tag, 4, "Info") != 0 || file.compare(tag + 120, 4, "LAME") != 0) return std::nullopt;
  const auto byte = [&](std::size_t at) { return std::uint32_t{frame[at]}; };
  InfoTag info;
  info.frameBytes = header->frame_bytes;
  info.frames = byte(tag + 8) << 24 | byte(tag + 9) << 16 | byte(tag + 10) << 8 | byte(tag + 11);
  const std::uint32_t delays = byte(tag + 141) << 16 | byte(tag + 142) << 8 | byte(tag + 143);
  info.delay = delays >> 12;
  info.padding = delays & 0xFFF;
  return info;
}

// The largest difference between two runs of 16-bit samples of one length.
int LargestDifference(std::string_view one, std::string_view other) {
  if (one.size() != other.size()) return 1 << 16;
  int largest = 0;
  for (std::size_t at = 0; at + 1 < one.size(); at += 2) {
    std::int16_t a = 0, b = 0;
    std::memcpy(&a, one.data() + at, 2);
    std::memcpy(&b, other.data() + at, 2);
    largest = std::max(largest, std::abs(a - b));
  }
  return largest;
}

class MpegCut : public Recorder, public ::testing::WithParamInterface<MpegCase> {};

TEST_P(MpegCut, WritesTheSongsFramesThatDecodeAsInTheWholeStream) {
  const MpegCase& c = GetParam();
  const std::string body = tt::read_fixture(c.fixture);
  const std::vector<std::size_t> frames = c.frameStarts(body);
  ASSERT_GT(frames.size(), c.leastFrames);
  const std::uint64_t captureStart = frames[c.captureFrame] + c.captureInto;
  const std::string_view capture = std::string_view(body).substr(captureStart);
  const std::uint64_t title = frames[c.frame] + c.into;
  const std::optional<std::uint64_t> next =
      c.nextFrame ? std::optional<std::uint64_t>(frames[*c.nextFrame] + c.nextInto) : std::nullopt;

  const std::optional<SongCut> cut = CutSong(capture, captureStart, title, next);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->extension, "mp3");
  EXPECT_EQ(cut->start, c.start);
  // The first whole frame at or after the title, or the first received.
  const std::size_t first = c.start == SongStart::Partial
                                ? c.captureFrame + (c.captureInto > 0 ? 1 : 0)
                                : c.frame + (c.into > 0 ? 1 : 0);
  EXPECT_EQ(cut->songBegin, frames[first]);
  std::size_t last = frames.size();
  if (next) {
    last = *c.nextFrame + (c.nextInto > 0 ? 1 : 0);
    EXPECT_EQ(cut->ending, SongEnd::Closed);
    EXPECT_EQ(cut->end, frames[last]);
  } else {
    EXPECT_EQ(cut->ending, SongEnd::Open);
    EXPECT_EQ(cut->end, body.size());
  }
  ASSERT_LE(cut->begin, cut->songBegin);
  ASSERT_GE(cut->begin, captureStart);
  std::size_t leadIn = 0;
  while (frames[first - leadIn] != cut->begin) ++leadIn;
  const auto* firstHeader = reinterpret_cast<const unsigned char*>(body.data() + frames[first]);
  const tolvera::audio::MpegHeader header = *tolvera::audio::parse_mpeg_header(firstHeader);
  EXPECT_EQ(cut->leadInSamples, leadIn * header.samples);

  const std::string path = Keep(body, *cut, StationTags("Artista - Canción"));
  const std::string file = ReadFile(path);
  std::string_view frames_written = WithoutId3v2(file);
  // An Info frame first, whose delay and padding make a gapless decoder
  // skip the lead-in's samples and nothing at the end.
  const std::optional<InfoTag> info = ReadInfoTag(frames_written);
  ASSERT_EQ(info.has_value(), c.gapless == Gapless::Told);
  if (info) {
    EXPECT_EQ(info->delay, leadIn * header.samples - 529);
    EXPECT_EQ(info->padding, 529u);
    EXPECT_EQ(info->frames, last - first + leadIn);
    frames_written.remove_prefix(info->frameBytes);
  }
  EXPECT_EQ(frames_written, std::string_view(body).substr(cut->begin, cut->end - cut->begin));

  const ToolRun test = RunTool({"mpg123", "-t", path}, Scratch());
  EXPECT_EQ(test.status, 0) << test.errors;
  EXPECT_EQ(test.errors.find("rror"), std::string::npos) << test.errors;

  // Decoded, the song (after the lead-in) is the song in the whole stream,
  // from its first frame to its last: it plays clean and lasts as long. A
  // decoder that skips nothing (mpg123 --no-gapless) plays the lead-in
  // before it; gapless ones (mpg123 by default, ffmpeg) play the song's
  // frames alone where the Info frame tells them. ffmpeg is held to the
  // sample; mpg123 to within one step, as it rounds a sample of an MPEG-2
  // stream now and then by where decoding began (and ffmpeg does not take
  // free format). A song cut short at the capture's start has no reservoir
  // for its first frames; it is only checked to decode.
  if (c.start == SongStart::Whole && first >= 2) {
    const std::size_t frameBytes = header.samples * header.channels * 2;
    const std::size_t songBytes = (last - first) * frameBytes;
    const ToolRun plain = RunTool({"mpg123", "-q", "--no-gapless", "-s", path}, Scratch());
    const ToolRun whole = RunTool({"mpg123", "-q", "--no-gapless", "-s", tt::fixture_path(c.fixture)}, Scratch());
    ASSERT_EQ(plain.output.size(), (last - first + leadIn) * frameBytes);
    EXPECT_LE(LargestDifference(std::string_view(plain.output).substr(leadIn * frameBytes),
                                std::string_view(whole.output).substr(first * frameBytes, songBytes)),
              1);
    if (c.gapless == Gapless::Told) {
      const ToolRun gapless = RunTool({"mpg123", "-q", "-s", path}, Scratch());
      EXPECT_EQ(gapless.output.size(), songBytes);
      const ToolRun song = RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"}, Scratch());
      const ToolRun wholeSong =
          RunTool({"ffmpeg", "-v", "error", "-i", tt::fixture_path(c.fixture), "-f", "s16le", "-"}, Scratch());
      EXPECT_EQ(song.errors, "");
      ASSERT_EQ(song.output.size(), songBytes);
      EXPECT_TRUE(song.output.compare(0, songBytes, wholeSong.output, first * frameBytes, songBytes) == 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpegCut,
    ::testing::Values(
        MpegCase{"TitleInsideAFrame", 101, 37, 300, 0, 0, 0, SongStart::Whole},
        MpegCase{"TitleOnAFrameNextInsideOne", 200, 0, 250, 100, 0, 0, SongStart::Whole},
        MpegCase{"NoNextSongYet", 500, 5, std::nullopt, 0, 0, 0, SongStart::Whole},
        MpegCase{"TheCapturesHeadWasDropped", 300, 1, 420, 3, 120, 60, SongStart::Whole},
        MpegCase{"BeganBeforeTheCapture", 10, 0, 120, 0, 40, 50, SongStart::Partial, Gapless::Untold},
        MpegCase{"TheBodysFirstSong", 0, 0, 60, 0, 0, 0, SongStart::Whole, Gapless::Untold},
        // MPEG-2: one granule a frame, so the two frames before the song's
        // first overlap into it.
        MpegCase{"Mpeg2MonoFrames", 40, 3, 90, 0, 0, 0, SongStart::Whole, Gapless::Told,
                 "tone1000_22k05_mono_64k.mp3", MpegFrameStarts, 100},
        // Free format: each frame ends where the next one's header starts;
        // an Info frame of a standard bitrate would break that.
        MpegCase{"FreeFormat", 20, 100, 60, 7, 3, 50, SongStart::Whole, Gapless::Untold,
                 "tone460_44k1_stereo_free100k.mp3", FreeFormatFrameStarts, 70}),
    [](const auto& test) { return std::string(test.param.name); });

// How far the lead-in reaches, by the reservoir of the song's first frame
// and of the frame before it (main_data_begin, in bytes of audio data):
// the frames that carry those bytes, and the frame before the song's
// first, whose granule overlaps into it. The body is the 64 kbit/s
// fixture's frames (172 or 173 bytes of audio data each) with the reach
// of every frame set to 0 but for those two.
struct LeadInCase {
  const char* name;
  unsigned firstReach, previousReach;
  std::size_t leadInFrames;
};

void PrintTo(const LeadInCase& c, std::ostream* out) { *out << c.name; }

class MpegLeadIn : public ::testing::TestWithParam<LeadInCase> {};

TEST_P(MpegLeadIn, TakesTheFramesTheReservoirReachesIntoAndTheOverlap) {
  const LeadInCase& c = GetParam();
  std::string body = tt::read_fixture("tone880_noise_44k1_stereo_64k.mp3");
  const std::vector<std::size_t> frames = MpegFrameStarts(body);
  constexpr std::size_t First = 100;
  // main_data_begin: the first 9 bits after the header (no CRC here).
  const auto setReach = [&](std::size_t frame, unsigned reach) {
    char* side = body.data() + frames[frame] + 4;
    side[0] = static_cast<char>(reach >> 1);
    side[1] = static_cast<char>((static_cast<unsigned char>(side[1]) & 0x7F) | ((reach & 1) << 7));
  };
  for (std::size_t frame = 0; frame < frames.size(); ++frame) setReach(frame, 0);
  setReach(First, c.firstReach);
  setReach(First - 1, c.previousReach);
  const std::optional<SongCut> cut = CutSong(body, 0, frames[First], frames[First + 50]);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->songBegin, frames[First]);
  EXPECT_EQ(cut->begin, frames[First - c.leadInFrames]);
  EXPECT_EQ(cut->leadInSamples, c.leadInFrames * 1152);
}

INSTANTIATE_TEST_SUITE_P(
    Reaches, MpegLeadIn,
    ::testing::Values(LeadInCase{"NoReservoirOnlyTheOverlap", 0, 0, 1},
                      LeadInCase{"IntoThePreviousFrame", 100, 0, 1},
                      LeadInCase{"AcrossTwoFrames", 300, 0, 2},
                      LeadInCase{"AsFarAsItGoes", 511, 0, 3},
                      LeadInCase{"ThePreviousFramesReach", 0, 300, 3}),
    [](const auto& test) { return std::string(test.param.name); });

// Layer II has neither a reservoir nor an overlap to lead in for, and no
// decoder reads an Info frame's delay there: the song starts at its own
// first frame, and its file holds nothing else.
TEST_F(Recorder, ALayerTwoSongStartsAtItsFirstFrame) {
  const std::string body = tt::read_fixture("tone330_44k1_stereo_mp2.mp2");
  const std::vector<std::size_t> frames = MpegFrameStarts(body);
  ASSERT_GT(frames.size(), 60u);
  const std::optional<SongCut> cut = CutSong(body, 0, frames[20] + 5, frames[60]);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->extension, "mp2");
  EXPECT_EQ(cut->begin, frames[21]);
  EXPECT_EQ(cut->songBegin, frames[21]);
  EXPECT_EQ(cut->leadInSamples, 0u);
  const std::string path = Keep(body, *cut, StationTags("Artista - Canción"));
  EXPECT_EQ(WithoutId3v2(ReadFile(path)), std::string_view(body).substr(frames[21], frames[60] - frames[21]));
  const ToolRun decode = RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"}, Scratch());
  EXPECT_EQ(decode.errors, "");
  EXPECT_EQ(decode.output.size(), std::size_t{39} * 1152 * 2 * 2);
}

// Saved mid-song: the file is begun from what the capture holds when the
// listener asks, and goes on as more arrives, until the next title; it ends
// up the same as the song cut whole, every frame once.
TEST_F(Recorder, ASongSavedMidwayGrowsIntoTheWholeSong) {
  const std::string body = tt::read_fixture("tone880_noise_44k1_stereo_64k.mp3");
  const std::vector<std::size_t> frames = MpegFrameStarts(body);
  const std::uint64_t title = frames[100] + 20;
  const std::uint64_t next = frames[400] + 20;
  // The capture as it grows, in blocks that end mid-frame.
  const std::size_t heldAt[] = {frames[150] + 77, frames[151] + 3, frames[300] + 100, body.size()};
  std::string file;
  std::uint64_t written = 0;
  SongEnd ending = SongEnd::Open;
  for (const std::size_t held : heldAt) {
    const std::optional<SongCut> cut = CutSong(std::string_view(body).substr(0, held), 0, title,
                                               held > next ? std::optional<std::uint64_t>(next) : std::nullopt);
    ASSERT_TRUE(cut);
    if (written == 0) written = cut->begin;
    for (const ByteRange& range : RangesFrom(*cut, written)) file += body.substr(range.begin, range.end - range.begin);
    written = cut->end;
    ending = cut->ending;
  }
  const std::optional<SongCut> whole = CutSong(body, 0, title, next);
  ASSERT_TRUE(whole);
  EXPECT_EQ(ending, SongEnd::Closed);
  EXPECT_EQ(file, body.substr(whole->begin, whole->end - whole->begin));
}

// ADTS frames are whole in themselves: the cut is the song's frames only.
TEST_F(Recorder, CutsAdtsAtTheFirstWholeFrameAndDecodes) {
  const std::string body = tt::read_fixture("tone880_44k1_stereo_64k.aac");
  const std::vector<std::size_t> frames = AdtsFrameBounds(body);
  ASSERT_GT(frames.size(), 300u);
  struct Case { std::uint64_t captureStart, title, next; std::size_t first, last; SongStart start; };
  const Case cases[] = {
      {0, frames[40] + 3, frames[200] + 9, 41, 201, SongStart::Whole},
      {frames[10] + 5, frames[2], frames[90], 11, 90, SongStart::Partial},
  };
  for (const Case& c : cases) {
    const std::optional<SongCut> cut =
        CutSong(std::string_view(body).substr(c.captureStart), c.captureStart, c.title, c.next);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->extension, "aac");
    EXPECT_EQ(cut->start, c.start);
    EXPECT_EQ(cut->begin, frames[c.first]);
    EXPECT_EQ(cut->end, frames[c.last]);
    const std::string path = Keep(body, *cut, StationTags("Artista - Canción"));
    EXPECT_EQ(WithoutId3v2(ReadFile(path)), std::string_view(body).substr(cut->begin, cut->end - cut->begin));
    const ToolRun decode = RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, Scratch());
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.errors, "");
    // The ID3v2 tag in front of the frames, as players of ADTS files read it.
    const ToolRun probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,album",
                                   "-of", "default=noprint_wrappers=1", path}, Scratch());
    EXPECT_NE(probe.output.find("TAG:title=Canción"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("TAG:artist=Artista"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("TAG:album=Radio Prueba"), std::string::npos) << probe.output;
  }
}

// What lies between two units (a splice's leftover) is not written; the
// units on either side are.
TEST_F(Recorder, LeavesOutBytesBetweenUnits) {
  const std::string fixture = tt::read_fixture("tone880_44k1_stereo_64k.aac");
  const std::vector<std::size_t> frames = AdtsFrameBounds(fixture);
  const std::string junk = "\xff\xf1junk";
  const std::string body = fixture.substr(0, frames[60]) + junk + fixture.substr(frames[60]);
  const std::optional<SongCut> cut = CutSong(body, 0, frames[50], frames[70] + junk.size());
  ASSERT_TRUE(cut);
  const std::vector<ByteRange> expected = {{frames[50], frames[60]},
                                           {frames[60] + junk.size(), frames[70] + junk.size()}};
  EXPECT_EQ(cut->ranges, expected);
  const std::string path = Keep(body, *cut, StationTags("A - B"));
  EXPECT_EQ(WithoutId3v2(ReadFile(path)), fixture.substr(frames[50], frames[70] - frames[50]));
}

// An Ogg song is its link, headers and own comments included, wherever in
// the link the title byte points.
struct OggCase {
  const char* fixture;
  std::size_t link;  // which link, from 0
  std::size_t pageInto;  // the title byte: this many pages into the link
  const char* extension;
  const char* title;  // the link's own
};

TEST_F(Recorder, CutsAnOggLinkWithItsHeadersAndKeepsItsComments) {
  const OggCase cases[] = {
      {"chain_vorbis_tagged_3x1s.ogg", 0, 0, "ogg", "First song"},
      {"chain_vorbis_tagged_3x1s.ogg", 1, 0, "ogg", "Second song"},
      {"chain_vorbis_tagged_3x1s.ogg", 2, 1, "ogg", "Third song"},
      {"chain_opus_tagged_2x1s.opus", 1, 2, "opus", "Second opus song"},
  };
  for (const OggCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " link " + std::to_string(c.link));
    const std::string body = tt::read_fixture(c.fixture);
    std::vector<std::size_t> linkStarts;
    std::vector<tt::OggPage> pages = OggPages(body);
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (pages[i].beginning) linkStarts.push_back(i);
    ASSERT_GT(linkStarts.size(), c.link);
    const std::size_t firstPage = linkStarts[c.link];
    const std::size_t endPage = c.link + 1 < linkStarts.size() ? linkStarts[c.link + 1] : pages.size();
    const std::uint64_t title = pages[firstPage + c.pageInto].offset;
    const std::optional<SongCut> cut = CutSong(body, 0, title, std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->extension, c.extension);
    EXPECT_EQ(cut->begin, pages[firstPage].offset);
    EXPECT_EQ(cut->end, pages[endPage - 1].end());
    EXPECT_EQ(cut->ending, endPage < pages.size() ? SongEnd::Closed : SongEnd::Open);

    const std::string path = Keep(body, *cut, StationTags("Artista - Canción"));
    const ToolRun decode = RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, Scratch());
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.errors, "");
    TagLib::FileRef tagged(path.c_str());
    ASSERT_FALSE(tagged.isNull());
    const TagLib::PropertyMap properties = tagged.file()->properties();
    EXPECT_EQ(properties["TITLE"].toString().to8Bit(true), c.title);
    EXPECT_EQ(properties["RADIOSTATIONWEBPAGE"].toString().to8Bit(true), "http://127.0.0.1:8000/stream");
    EXPECT_EQ(properties["DATE"].toString().to8Bit(true), "2026-12-21");
  }
}

// A song that began before the capture is an Ogg link whose headers are
// gone: no decoder could play what is left of it, and the next link is
// another song.
TEST_F(Recorder, APartialOggLinkIsNotCut) {
  const std::string body = tt::read_fixture("chain_vorbis_tagged_3x1s.ogg");
  const std::vector<tt::OggPage> pages = OggPages(body);
  ASSERT_GT(pages.size(), 4u);
  ASSERT_TRUE(pages[3].beginning);
  // Inside the first link's second header page, and inside its last page
  // (whose end is followed by the second link).
  for (const std::uint64_t captureStart : {pages[1].offset + 10, pages[2].offset + 10}) {
    SCOPED_TRACE(captureStart);
    EXPECT_FALSE(CutSong(std::string_view(body).substr(captureStart), captureStart, 0, pages[3].offset));
    EXPECT_FALSE(CutSong(std::string_view(body).substr(captureStart), captureStart, 0, std::nullopt));
  }
}

// A page whose checksum is wrong is no page: it is left out of the file,
// whether a byte of a real page went wrong or a copy of one was spliced in.
TEST_F(Recorder, AnOggPageThatFailsItsChecksumIsLeftOut) {
  const std::string fixture = tt::read_fixture("chain_vorbis_tagged_3x1s.ogg");
  const std::vector<tt::OggPage> pages = OggPages(fixture);
  ASSERT_GT(pages.size(), 8u);
  ASSERT_TRUE(pages[3].beginning);
  std::size_t linkEnd = 4;
  while (linkEnd < pages.size() && !pages[linkEnd].beginning) ++linkEnd;
  ASSERT_GT(linkEnd, 5u);
  const tt::OggPage& bad = pages[4];  // inside the second link
  std::string corrupted = fixture;
  corrupted[bad.end() - 1] ^= 0x55;
  std::string copy = fixture.substr(bad.offset, bad.length);
  copy.back() ^= 0x55;
  const std::string spliced = fixture.substr(0, bad.end()) + copy + fixture.substr(bad.end());
  struct Case {
    const char* name;
    const std::string& body;
    std::vector<ByteRange> ranges;
  };
  const Case cases[] = {
      {"a byte of a page", corrupted, {{pages[3].offset, bad.offset}, {bad.end(), pages[linkEnd - 1].end()}}},
      {"a spliced copy", spliced, {{pages[3].offset, bad.end()}, {bad.end() + copy.size(), pages[linkEnd - 1].end() + copy.size()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SongCut> cut = CutSong(c.body, 0, pages[3].offset, std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->ranges, c.ranges);
    EXPECT_EQ(cut->ending, SongEnd::Closed);
  }
}

// Whatever the capture holds (a stream cut off anywhere, garbage, headers
// with nothing behind them), a cut stays inside it and in order. Each
// capture is a heap block of its own exact size, so that the address
// sanitizer sees any read past its end.
TEST(SongCutBounds, StaysInsideTruncatedAndGarbageCaptures) {
  std::vector<std::string> bodies;
  for (const char* name : {"tone880_44k1_stereo_64k.mp3", "tone460_44k1_stereo_free100k.mp3",
                           "tone880_44k1_stereo_64k.aac", "chain_opus_tagged_2x1s.opus"})
    bodies.push_back(tt::read_fixture(name).substr(0, 12000));
  std::string noise(6000, '\0');
  std::uint32_t seed = 12345;
  for (char& byte : noise) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  bodies.push_back(noise);
  // Headers back to back: free-format MPEG, MPEG with a length, ADTS, Ogg.
  using namespace std::literals;
  for (const std::string_view pattern :
       {"\xff\xfb\x00\x64"sv, "\xff\xfb\x90\x64\x00"sv, "\xff\xf1\x50\x80\x02\x1f\xfc"sv, "OggS\0\x02"sv}) {
    std::string repeated;
    while (repeated.size() < 3000) repeated += pattern;
    bodies.push_back(repeated);
  }
  for (const std::string& body : bodies) {
    for (std::size_t from = 0; from < body.size(); from += 997) {
      for (std::size_t size = 0; from + size <= body.size(); size += size < 64 ? 1 : 1733) {
        const std::unique_ptr<char[]> held(new char[size]);
        std::memcpy(held.get(), body.data() + from, size);
        const std::string_view capture(held.get(), size);
        for (const std::uint64_t title : {std::uint64_t{0}, std::uint64_t{from + size / 2}}) {
          const std::optional<SongCut> cut = CutSong(capture, from, title, std::nullopt);
          if (!cut) continue;
          EXPECT_LE(from, cut->begin);
          EXPECT_LE(cut->begin, cut->songBegin);
          EXPECT_LT(cut->songBegin, cut->end);
          EXPECT_LE(cut->end, from + size);
          std::uint64_t last = cut->begin;
          for (const ByteRange& range : cut->ranges) {
            EXPECT_LE(last, range.begin);
            EXPECT_LT(range.begin, range.end);
            last = range.end;
          }
          EXPECT_EQ(last, cut->end);
        }
      }
    }
  }
}

TEST_F(Recorder, TagsAnMp3FromTheStationsText) {
  const std::string body = tt::read_fixture("tone440_44k1_stereo_128k.mp3");
  const std::optional<SongCut> cut = CutSong(body, 0, 0, std::nullopt);
  ASSERT_TRUE(cut);
  const std::string path = Keep(body, *cut, StationTags("Los Artistas - Una Canción - Versión"));
  TagLib::MPEG::File file(path.c_str());
  ASSERT_TRUE(file.isValid());
  ASSERT_NE(file.ID3v2Tag(), nullptr);
  const TagLib::PropertyMap properties = file.ID3v2Tag()->properties();
  EXPECT_EQ(properties["ARTIST"].toString().to8Bit(true), "Los Artistas");
  EXPECT_EQ(properties["TITLE"].toString().to8Bit(true), "Una Canción - Versión");
  EXPECT_EQ(properties["ALBUM"].toString().to8Bit(true), "Radio Prueba");
  EXPECT_EQ(properties["DATE"].toString().to8Bit(true), "2026-12-21");
  EXPECT_FALSE(file.ID3v2Tag()->frameListMap()["WORS"].isEmpty());
  EXPECT_EQ(properties["RADIOSTATIONWEBPAGE"].toString().to8Bit(true), "http://127.0.0.1:8000/stream");
}

// A file name from a station's text.
struct NameCase {
  const char* name;
  std::string title;
  SongStart start;
  std::string expected;  // empty: only the rules below are checked
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class SongName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SongName, IsSafeAndBounded) {
  const NameCase& c = GetParam();
  const QString name = SongFile::SongFileName(QString::fromStdString(c.title), c.start, QStringLiteral("mp3"));
  const QByteArray bytes = name.toUtf8();
  if (!c.expected.empty()) {
    EXPECT_EQ(bytes.toStdString(), c.expected);
  }
  EXPECT_FALSE(bytes.contains('/'));
  EXPECT_FALSE(bytes.startsWith('.'));
  for (char byte : bytes) EXPECT_GE(static_cast<unsigned char>(byte), 0x20);
  EXPECT_LE(bytes.size(), SongFile::MaximumNameBytes + 4);
  // Whole characters: it reads back as the same text.
  EXPECT_EQ(QString::fromUtf8(bytes), name);
  EXPECT_TRUE(name.endsWith(QStringLiteral(".mp3")));
  if (c.start == SongStart::Partial) {
    EXPECT_TRUE(name.contains(QStringLiteral("(不完整)")));
  }
}

std::string Repeated(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SongName,
    ::testing::Values(
        NameCase{"ArtistAndTitle", "Artist - Title", SongStart::Whole, "Artist - Title.mp3"},
        NameCase{"Slashes", "AC/DC - Back/In Black", SongStart::Whole, "AC DC - Back In Black.mp3"},
        NameCase{"ControlCharacters", "A\tB\nC\x01" "D\x7f", SongStart::Whole, "A B C D.mp3"},
        NameCase{"LeadingDotsAndParents", "../../.hidden", SongStart::Whole, "hidden.mp3"},
        NameCase{"Empty", "  ", SongStart::Whole, "未知歌曲.mp3"},
        NameCase{"Partial", "A - B", SongStart::Partial, "A - B (不完整).mp3"},
        NameCase{"LongChineseCutBetweenCharacters", Repeated("歌", 100), SongStart::Whole, Repeated("歌", 66) + ".mp3"},
        NameCase{"LongAndPartialKeepsItsMark", Repeated("x", 400), SongStart::Partial, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SongFolder, IsUnderTheMusicFolderAndASecondCopyIsNumbered) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  EXPECT_EQ(SongFile::MusicDirectory(), home.path() + "/Music");
  QDir().mkpath(home.path() + "/config");
  {
    std::ofstream dirs(home.path().toStdString() + "/config/user-dirs.dirs");
    dirs << "XDG_MUSIC_DIR=\"$HOME/Canciones\"\n";
  }
  EXPECT_EQ(SongFile::MusicDirectory(), home.path() + "/Canciones");

  EXPECT_EQ(SongFile::StationDirectory("/music", "Radio/Uno\n"), "/music/Tolvera/Radio Uno");
  const QString folder = home.path();
  EXPECT_EQ(SongFile::FreePath(folder, "A - B.mp3"), folder + "/A - B.mp3");
  std::ofstream(folder.toStdString() + "/A - B.mp3") << "x";
  EXPECT_EQ(SongFile::FreePath(folder, "A - B.mp3"), folder + "/A - B (2).mp3");
  std::ofstream(folder.toStdString() + "/A - B (2).mp3") << "x";
  EXPECT_EQ(SongFile::FreePath(folder, "A - B.mp3"), folder + "/A - B (3).mp3");
}

// The writer's failures: each stops the saving, reported once, with the
// unfinished file removed.
struct Outcome {
  std::vector<WriteFailure> failures;
  std::vector<std::string> finished;
};

Outcome WriteSong(const std::string& directory, const std::string& song, std::size_t queueLimit,
                  std::size_t blocks) {
  Outcome outcome;
  std::mutex mutex;
  SongWriter writer(
      [&](const WriteFailure& failure) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.failures.push_back(failure);
      },
      [&](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.finished.push_back(path);
      },
      queueLimit);
  writer.Begin(directory, "A - B.mp3", SongFormat::Mpeg, StationTags("A - B"));
  for (std::size_t i = 0; i < blocks; ++i) writer.Append(song);
  writer.End();
  return outcome;
}

TEST_F(Recorder, TwoSongsOfOneNameGetTwoFiles) {
  const std::string song = tt::read_fixture("tone440_44k1_stereo_128k.mp3");
  const Outcome first = WriteSong(Directory(), song, SongWriter::DefaultQueueLimit, 1);
  const Outcome second = WriteSong(Directory(), song, SongWriter::DefaultQueueLimit, 1);
  ASSERT_EQ(first.finished.size(), 1u);
  ASSERT_EQ(second.finished.size(), 1u);
  EXPECT_EQ(first.finished[0], Directory() + "/A - B.mp3");
  EXPECT_EQ(second.finished[0], Directory() + "/A - B (2).mp3");
}

TEST_F(Recorder, AFolderThatCannotBeMadeStopsTheSaving) {
  std::ofstream(Scratch() + "/file") << "x";
  const Outcome outcome = WriteSong(Scratch() + "/file/Tolvera", "bytes", SongWriter::DefaultQueueLimit, 1);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].problem, WriteProblem::Unwritable);
  EXPECT_TRUE(outcome.finished.empty());
  EXPECT_FALSE(FailureMessage(outcome.failures[0]).isEmpty());
}

TEST_F(Recorder, MoreThanTheQueueHoldsStopsTheSavingWithoutWaiting) {
  const Outcome outcome = WriteSong(Directory(), std::string(4096, 'x'), 1024, 3);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].problem, WriteProblem::QueueFull);
  EXPECT_TRUE(outcome.finished.empty());
  EXPECT_TRUE(QDir(QString::fromStdString(Directory())).entryList(QDir::Files).isEmpty());
}

// A full disk, as a file-size limit in a child process: the write fails
// with EFBIG as it would with ENOSPC.
TEST_F(Recorder, AFullDiskStopsTheSavingAndRemovesTheFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Outcome outcome = WriteSong(Directory(), std::string(32 * 1024, 'x'), SongWriter::DefaultQueueLimit, 8);
    const bool stopped = outcome.failures.size() == 1 &&
                         outcome.failures[0].problem == WriteProblem::DiskFull && outcome.finished.empty();
    ::_exit(stopped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(QDir(QString::fromStdString(Directory())).entryList(QDir::Files).isEmpty());
}

TEST_F(Recorder, AnAppendThatAwaitsRoomIsWrittenWholeThoughTheQueueIsSmall) {
  // Pieces larger than the whole queue too: each goes once it is empty.
  for (const std::size_t piece : {std::size_t{512}, std::size_t{4096}}) {
    SCOPED_TRACE(piece);
    std::vector<WriteFailure> failures;
    std::string path;
    std::string song;
    {
      SongWriter writer([&](const WriteFailure& failure) { failures.push_back(failure); },
                        [&](const std::string& finished) { path = finished; }, 1024);
      writer.Begin(Directory(), "A - B " + std::to_string(piece) + ".mp3", SongFormat::Unknown,
                   {});
      for (int i = 0; i < 64; ++i) {
        const std::string bytes(piece, static_cast<char>('a' + i % 26));
        EXPECT_TRUE(writer.Append(bytes, SongWriter::Room::Awaited));
        song += bytes;
      }
      writer.End();
    }
    EXPECT_TRUE(failures.empty());
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.size(), song.size());
    EXPECT_TRUE(file == song);
  }
}

TEST_F(Recorder, ASongCutShortTakesItsPartialNameNumberedWhenTaken) {
  std::vector<std::string> finished;
  {
    SongWriter writer([](const WriteFailure&) { ADD_FAILURE() << "the writer failed"; },
                      [&](const std::string& path) { finished.push_back(path); });
    for (int copy = 0; copy < 2; ++copy) {
      writer.Begin(Directory(), "A - B.mp3", SongFormat::Unknown, {});
      writer.Append("bytes");
      writer.End(SongWriter::Ending::CutShort, "A - B (partial).mp3");
    }
    // A song that began partial bears its partial name already.
    writer.Begin(Directory(), "C - D (partial).mp3", SongFormat::Unknown, {});
    writer.End(SongWriter::Ending::CutShort, "C - D (partial).mp3");
  }
  EXPECT_EQ(finished, (std::vector<std::string>{Directory() + "/A - B (partial).mp3",
                                                Directory() + "/A - B (partial) (2).mp3",
                                                Directory() + "/C - D (partial).mp3"}));
  EXPECT_EQ(QDir(QString::fromStdString(Directory())).entryList(QDir::Files).size(), 3);
  EXPECT_EQ(ReadFile(finished[1]), "bytes");
}

// The recorder's texts in English, where the window speaks English.
TEST(RecorderTexts, HaveTheirEnglishTranslation) {
  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::English)));
  const QString partial = SongFile::SongFileName(QStringLiteral("A - B"), SongStart::Partial, QStringLiteral("mp3"));
  const QString unknown = SongFile::SongFileName(QString(), SongStart::Whole, QStringLiteral("mp3"));
  std::vector<QString> messages;
  for (WriteProblem problem : {WriteProblem::QueueFull, WriteProblem::DiskFull,
                               WriteProblem::Unwritable, WriteProblem::WriteError})
    messages.push_back(FailureMessage(WriteFailure{problem, "/music/Tolvera", ENOSPC}));
  for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  EXPECT_EQ(partial, QStringLiteral("A - B (incomplete).mp3"));
  EXPECT_EQ(unknown, QStringLiteral("Unknown song.mp3"));
  EXPECT_EQ(messages[1], QStringLiteral("The disk is full; saving the song stopped: /music/Tolvera"));
  for (const QString& message : messages) {
    // English through and through: no text was left untranslated.
    for (const QChar character : message) EXPECT_LT(character.unicode(), 0x2E80) << message.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
