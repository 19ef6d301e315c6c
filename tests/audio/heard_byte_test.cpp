// Where the unit heard now began (TOLVERA_POS_HEARD_BYTE), in the bytes the
// download callback got: the recorder of a song stops its file there when
// the listener stops mid-song. Read between periods of a stream played on
// the capture sink, it must always be the start of a unit of the body,
// never go back, lie within what was downloaded, and be the unit that
// holds the frame heard now (to within a unit and a period); paused it
// stands still, stopped it stays.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "api/testing.h"
#include "api/tolvera.h"
#include "audio_test.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/ogg_pages.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

constexpr size_t kPull = 1024;

// A unit of the body: where it starts, and the source frame at which its
// audio begins (for MPEG and ADTS frames, counted; for Ogg pages, from the
// granule position of the page before).
struct Unit {
  uint64_t start = 0;
  int64_t first_frame = 0;
};

std::vector<Unit> mpeg_units(std::string_view body, int64_t frames_per_unit) {
  std::vector<Unit> units;
  uint64_t at = 0;
  for (std::string_view frame : tt::split_mpeg_frames(body)) {
    units.push_back({at, static_cast<int64_t>(units.size()) * frames_per_unit});
    at += frame.size();
  }
  return units;
}

// ADTS frames of one raw data block each, by the 13-bit frame length in
// each header.
std::vector<Unit> adts_units(std::string_view body, int64_t frames_per_unit) {
  std::vector<Unit> units;
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  for (size_t at = 0; at + 7 <= body.size();) {
    if (bytes[at] != 0xFF || (bytes[at + 1] & 0xF6) != 0xF0) break;
    const size_t length = (static_cast<size_t>(bytes[at + 3] & 0x03) << 11) |
                          (static_cast<size_t>(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
    if (length < 7) break;
    units.push_back({at, static_cast<int64_t>(units.size()) * frames_per_unit});
    at += length;
  }
  return units;
}

// The pages after the header pages (granule 0), which are never heard. A
// page on which no packet ends (granule -1) begins with the audio the page
// before it ended at, as the page after it does.
std::vector<Unit> ogg_units(std::string_view body, int64_t pre_skip) {
  std::vector<Unit> units;
  int64_t granule = 0;
  for (size_t at = 0; at < body.size();) {
    std::optional<tt::OggPage> page = tt::ogg_page_at(body, at);
    if (!page) break;
    if (page->granule != 0) units.push_back({page->offset, granule - pre_skip});
    if (page->granule > 0) granule = page->granule;
    at = page->end();
  }
  return units;
}

enum class Kind { Mpeg, Adts, Ogg };

struct Case {
  const char* name;
  const char* fixture;
  Kind kind;
  int source_rate;
  // Frames per MPEG or ADTS frame; an Opus stream's pre-skip.
  int64_t per_unit;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HeardByte : public AudioTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HeardByte, IsTheStartOfTheUnitHeardNow) {
  const Case& c = GetParam();
  serve("/audio", c.fixture);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/audio"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE), 0u)
      << "a heard byte before anything was heard";
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE), 0u)
      << "a heard byte before the first period";

  struct Reading {
    uint64_t heard;
    uint64_t byte;
    size_t downloaded;  // the callback's bytes just after
  };
  std::vector<Reading> readings;
  for (size_t pulled = 0; pulled < 2 * static_cast<size_t>(kRate); pulled += kPull) {
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 15s)) << "decoding fell behind";
    ASSERT_TRUE(capture->pull(kPull));
    const uint64_t heard = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD);
    const uint64_t byte = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE);
    readings.push_back({heard, byte, log.body_size()});
  }
  ASSERT_TRUE(TOLVERA_ChannelStop(stream));
  ASSERT_TRUE(log.wait_for_end(10s));
  const std::string body = log.body();
  ASSERT_EQ(body, tt::read_fixture(c.fixture).substr(0, body.size()));
  const std::vector<Unit> units = c.kind == Kind::Mpeg  ? mpeg_units(body, c.per_unit)
                                  : c.kind == Kind::Adts ? adts_units(body, c.per_unit)
                                                         : ogg_units(body, c.per_unit);
  ASSERT_GE(units.size(), 2u);

  // The capture sink says exactly what has been heard; the converter's
  // rounding of frames at another rate is all that is left, in source
  // frames.
  const int64_t rounding = 2;
  uint64_t last = 0;
  for (const Reading& reading : readings) {
    SCOPED_TRACE("heard " + std::to_string(reading.heard) + " frames, byte " +
                 std::to_string(reading.byte));
    ASSERT_GE(reading.byte, last) << "the heard byte went back";
    last = reading.byte;
    EXPECT_LT(reading.byte, reading.downloaded) << "beyond what was downloaded";
    const auto unit = std::find_if(units.begin(), units.end(),
                                   [&](const Unit& u) { return u.start == reading.byte; });
    ASSERT_NE(unit, units.end()) << "no unit with audio starts at the heard byte";
    const int64_t heard = static_cast<int64_t>(reading.heard) * c.source_rate / kRate;
    // The unit's audio has begun to be heard, and the next unit's has not.
    EXPECT_LT(unit->first_frame, heard + rounding);
    if (unit + 1 != units.end()) {
      EXPECT_GE((unit + 1)->first_frame + rounding, heard);
    }
  }
}

// CBR MPEG at the device's rate and resampled, ADTS frames of 1024 samples,
// and Ogg pages of Vorbis and of Opus (its granules count the pre-skip).
const Case kCases[] = {
    {"Mp3", kLive880, Kind::Mpeg, 44100, 1152},
    {"Mp3At48k", kTone660At48k, Kind::Mpeg, 48000, 1152},
    {"Aac", "tone880_44k1_stereo_64k.aac", Kind::Adts, 44100, 1024},
    {"Vorbis", "tone880_44k1_stereo_64k.ogg", Kind::Ogg, 44100, 0},
    {"Opus", "tone700_48k_stereo_opus.opus", Kind::Ogg, 48000, 312},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, HeardByte, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

class HeardByteTransport : public AudioTest {};

// Paused, the byte stands still; stopped, it stays; a bad handle or mode
// still fails as before.
TEST_F(HeardByteTransport, StandsStillWhilePausedAndStaysOnceStopped) {
  serve("/live.mp3", kLive880);
  HSTREAM stream = open(server.url("/live.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  for (int period = 0; period < 20; ++period) {
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 15s));
    ASSERT_TRUE(capture->pull(kPull));
  }
  ASSERT_TRUE(TOLVERA_ChannelPause(stream));
  const uint64_t paused = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE);
  EXPECT_GT(paused, 0u);
  ASSERT_TRUE(capture->pull(10 * kPull));
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE), paused)
      << "the heard byte moved while paused";

  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  for (int period = 0; period < 20; ++period) {
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 15s));
    ASSERT_TRUE(capture->pull(kPull));
  }
  const uint64_t played = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE);
  EXPECT_GT(played, paused);
  ASSERT_TRUE(TOLVERA_ChannelStop(stream));
  ASSERT_TRUE(capture->pull(10 * kPull));
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE), played)
      << "the heard byte changed once stopped";

  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream + 1000, TOLVERA_POS_HEARD_BYTE), QW_ERROR);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE + 1), QW_ERROR);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_OPTION);
}

}  // namespace
}  // namespace tolvera::audio_tests
