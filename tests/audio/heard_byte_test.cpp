// SPDX-License-Identifier: GPL-3.0-or-later
// Where the unit heard now began (TOLVERA_POS_HEARD_BYTE), in the bytes the
// download callback got: the recorder of a song stops its file there when
// the listener stops mid-song. Read between periods of a stream played on
// the capture sink, it must always be the start of a unit of the body,
// never go back, lie within what was downloaded, and be the unit whose
// audio holds the frame heard now (exactly: the capture sink says what has
// been heard); paused it stands still, stopped it stays.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/testing.h"
#include "api/tolvera.h"
#include "audio_test.h"
#include "tolvera/testing/hls_station.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/ogg_pages.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

// Not a multiple of any unit's frames, so that readings fall at every
// point of a unit.
constexpr size_t kPull = 1000;

// A unit of the body: where it starts, and the output frame at which its
// audio begins (for MPEG and ADTS frames, counted; for Ogg pages, from the
// granule position of the page before, link by link).
struct Unit {
  uint64_t start = 0;
  int64_t first_frame = 0;
};

int64_t to_output(int64_t source_frames, int source_rate) {
  return source_frames * kRate / source_rate;
}

std::vector<Unit> mpeg_units(std::string_view body, int64_t frames_per_unit, int rate) {
  std::vector<Unit> units;
  uint64_t at = 0;
  for (std::string_view frame : tt::split_mpeg_frames(body)) {
    units.push_back({at, to_output(static_cast<int64_t>(units.size()) * frames_per_unit, rate)});
    at += frame.size();
  }
  return units;
}

// ADTS frames of one raw data block each, by the 13-bit frame length in
// each header.
std::vector<Unit> adts_units(std::string_view body, int64_t frames_per_unit, int rate) {
  std::vector<Unit> units;
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  for (size_t at = 0; at + 7 <= body.size();) {
    if (bytes[at] != 0xFF || (bytes[at + 1] & 0xF6) != 0xF0) break;
    const size_t length = (static_cast<size_t>(bytes[at + 3] & 0x03) << 11) |
                          (static_cast<size_t>(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
    if (length < 7) break;
    units.push_back({at, to_output(static_cast<int64_t>(units.size()) * frames_per_unit, rate)});
    at += length;
  }
  return units;
}

// The pages after each link's header pages (granule 0), which are never
// heard. A page on which no packet ends (granule -1) begins with the audio
// the page before it ended at, as the page after it does. A link's rate is
// its Vorbis identification header's, else the case's (Opus decodes at
// 48 kHz); its granules count pre_skip frames that are not played.
std::vector<Unit> ogg_units(std::string_view body, int64_t pre_skip, int rate) {
  std::vector<Unit> units;
  int64_t link_start = 0;  // output frames of the links before
  int64_t granule = 0;
  int link_rate = rate;
  for (size_t at = 0; at < body.size();) {
    std::optional<tt::OggPage> page = tt::ogg_page_at(body, at);
    if (!page) break;
    if (page->beginning) {
      if (granule > 0) link_start += to_output(granule - pre_skip, link_rate);
      granule = 0;
      link_rate = rate;
      const std::string_view packet = body.substr(page->offset + page->header_length);
      if (packet.size() >= 16 && packet.substr(0, 7) == "\x01vorbis") {
        const auto* r = reinterpret_cast<const unsigned char*>(packet.data() + 12);
        link_rate = r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24;
      }
    }
    if (page->granule != 0) {
      units.push_back({page->offset, link_start + to_output(granule - pre_skip, link_rate)});
    }
    if (page->granule > 0) granule = page->granule;
    at = page->end();
  }
  return units;
}

enum class Kind { Mpeg, Adts, Ogg };

struct Format {
  const char* fixture;
  Kind kind;
  int source_rate;
  // Frames per MPEG or ADTS frame; an Opus stream's pre-skip.
  int64_t per_unit;
  // Units the decoder takes before any audio comes out (faad gives each
  // frame's audio when it has the next one): the audio that comes out
  // after each unit is fed is counted as that unit's.
  size_t held_back = 0;
};

std::vector<Unit> units_of(const Format& format, std::string_view body) {
  std::vector<Unit> units;
  switch (format.kind) {
    case Kind::Mpeg:
      units = mpeg_units(body, format.per_unit, format.source_rate);
      break;
    case Kind::Adts:
      units = adts_units(body, format.per_unit, format.source_rate);
      break;
    case Kind::Ogg:
      return ogg_units(body, format.per_unit, format.source_rate);
  }
  if (units.size() <= format.held_back) return {};
  for (size_t i = units.size(); i-- > format.held_back;) {
    units[i].first_frame = units[i - format.held_back].first_frame;
  }
  units.erase(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(format.held_back));
  return units;
}

struct Case {
  const char* name;
  Format format;
  // The first connection stalls after this many bytes and is made again
  // (0: it does not): the bytes run on across the reconnection.
  uint64_t stall_after = 0;
  // What the station sends from the reconnection on, if not the same.
  std::optional<Format> then = std::nullopt;
  // format.fixture names a set of HLS segments, served as a finished
  // playlist of three: the body is their elementary stream.
  bool hls = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HeardByte : public AudioTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HeardByte, IsTheStartOfTheUnitHeardNow) {
  const Case& c = GetParam();
  const std::string audio = c.hls ? "" : tt::read_fixture(c.format.fixture);
  tt::Reply reply = tt::Reply::ok(audio);
  if (c.stall_after > 0) {
    reply.framing = tt::Framing::Close;
    reply.stall_after = c.stall_after;
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  }
  server.set("/audio", reply);
  tt::HlsStation station(server, "/hls/index.m3u8");
  if (c.hls) {
    for (int index = 0; index < 3; ++index) station.append({c.format.fixture, index});
    station.finish();
  }
  DownloadLog& log = new_log();
  HSTREAM stream = open(c.hls ? station.url() : server.url("/audio"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  if (c.stall_after > 0) {
    ASSERT_TRUE(server.wait_for_body_bytes_beyond(c.stall_after - 1, Clock::now() + 10s));
    reply.stall_after.reset();
    if (c.then) reply.body = tt::read_fixture(c.then->fixture);
    server.set("/audio", reply);
  }
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE), 0u)
      << "a heard byte before anything was heard";
  // The calls held while the stream opened reach the callback a moment
  // after; from then on it gets each block before the decoder can.
  ASSERT_TRUE(eventually([&] { return log.body_size() > 0; }, 10s));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE), 0u)
      << "a heard byte before the first period";

  struct Reading {
    uint64_t heard;
    uint64_t byte;
    size_t downloaded;  // the callback's bytes just after
  };
  std::vector<Reading> readings;
  for (size_t pulled = 0; pulled < 3 * static_cast<size_t>(kRate); pulled += kPull) {
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 15s)) << "decoding fell behind";
    ASSERT_TRUE(capture->pull(kPull));
    const uint64_t heard = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD);
    const uint64_t byte = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD_BYTE);
    readings.push_back({heard, byte, log.body_size()});
    if (TOLVERA_ChannelIsActive(stream) == TOLVERA_ACTIVE_STOPPED) break;
  }
  ASSERT_TRUE(TOLVERA_ChannelStop(stream));
  ASSERT_TRUE(log.wait_for_end(10s));
  if (c.stall_after > 0) {
    EXPECT_GE(server.accepted(), 2u) << "the stall was not reconnected";
  }
  const std::string body = log.body();
  std::vector<Unit> units;
  if (!c.then) {
    if (!c.hls) {
      ASSERT_EQ(body, audio.substr(0, body.size()));
    }
    units = units_of(c.format, body);
  } else {
    // The first body up to its last whole unit, then the second from its
    // start, its units' audio following the first's.
    const std::string then = tt::read_fixture(c.then->fixture);
    size_t split = std::min<size_t>(c.stall_after, body.size());
    auto splits_there = [&](size_t at) {
      return body.compare(0, at, audio, 0, at) == 0 &&
             body.compare(at, std::string::npos, then, 0, body.size() - at) == 0;
    };
    while (split > 0 && !splits_there(split)) --split;
    ASSERT_GT(split, 0u) << "the callback's bytes are not the first body and then the second";
    units = units_of(c.format, std::string_view(body).substr(0, split));
    ASSERT_FALSE(units.empty());
    // A decoder that holds units back never gives the last ones' audio.
    const int64_t first_frames = to_output(
        static_cast<int64_t>(units.size()) * c.format.per_unit, c.format.source_rate);
    for (Unit unit : units_of(*c.then, std::string_view(body).substr(split))) {
      units.push_back({unit.start + split, unit.first_frame + first_frames});
    }
  }
  ASSERT_GE(units.size(), 2u);

  // The capture sink says exactly what has been heard; the converter's
  // rounding at another rate is all that is left.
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
    const auto heard = static_cast<int64_t>(reading.heard);
    // The unit's audio has begun to be heard, and the next unit's has not.
    EXPECT_LT(unit->first_frame, heard + rounding);
    if (unit + 1 != units.end()) {
      EXPECT_GE((unit + 1)->first_frame + rounding, heard);
    }
  }
}

// CBR MPEG at the device's rate, across a reconnection, and resampled;
// ADTS frames of 1024 samples; a station that comes back in the other
// format, each way; Ogg pages of Vorbis, of a Vorbis chain whose second
// link halves the rate, and of Opus (its granules count the pre-skip);
// and the elementary streams of HLS segments in MPEG-TS.
const Format kMp3{kLive880, Kind::Mpeg, 44100, 1152};
const Format kAac{"tone880_44k1_stereo_64k.aac", Kind::Adts, 44100, 1024, 1};
const Case kCases[] = {
    {"Mp3", kMp3},
    {"Mp3AcrossAReconnection", kMp3, 10000},
    {"Mp3At48k", {kTone660At48k, Kind::Mpeg, 48000, 1152}},
    {"Aac", kAac},
    {"Mp3ThenAacOnReconnection", kMp3, 10000, kAac},
    {"AacThenMp3OnReconnection", kAac, 10000, kMp3},
    {"Vorbis", {"tone880_44k1_stereo_64k.ogg", Kind::Ogg, 44100, 0}},
    {"VorbisChainOfTwoRates", {"chain_vorbis_500_44k1_1000_22k05.ogg", Kind::Ogg, 44100, 0}},
    {"Opus", {"tone700_48k_stereo_opus.opus", Kind::Ogg, 48000, 312}},
    {"HlsMp3", {tt::kTsMp3, Kind::Mpeg, 44100, 1152}, 0, std::nullopt, true},
    {"HlsAac", {tt::kTsAac44k1, Kind::Adts, 44100, 1024, 1}, 0, std::nullopt, true},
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
