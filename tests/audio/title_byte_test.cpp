// SPDX-License-Identifier: GPL-3.0-or-later
// Where the song heard now began (TOLVERA_POS_TITLE_BYTE), in the bytes the
// download callback got: the recorder of a song cuts the capture there. For
// each title as it is heard, cutting the callback's bytes at the reported
// byte must give a stream that starts with a whole unit of that song (an
// MPEG frame, or an Ogg link's first page), and the title's metadata block
// must have come at or before that byte, with no unit starting in between.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "audio_test.h"
#include "api/tolvera.h"
#include "api/testing.h"
#include "tolvera/testing/hls_station.h"
#include "tolvera/testing/icy_station.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/ogg_pages.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

constexpr size_t kPull = 1024;

// A title as the listener heard it, with the position read beside it.
struct Heard {
  std::string title;
  uint64_t byte = 0;
  bool operator==(const Heard&) const = default;
};

void PrintTo(const Heard& heard, std::ostream* out) {
  *out << "\"" << heard.title << "\" at " << heard.byte;
}

class TitleByteTest : public AudioTest {
 protected:
  // Plays the stream to its end a period at a time and gives every change
  // of title or title byte, as read between two periods: the first sample
  // of each song is heard in some period, and both must change after it.
  std::vector<Heard> play_to_the_end(HSTREAM stream) {
    std::vector<Heard> heard;
    Heard last{"", static_cast<uint64_t>(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_TITLE_BYTE))};
    EXPECT_EQ(last.byte, 0u) << "a title byte before anything was heard";
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
    // Far more than the fixtures last.
    for (size_t pulled = 0; pulled < 60 * static_cast<size_t>(kRate); pulled += kPull) {
      if (!audio::testing::wait_until_decoded(kPull, 15s)) {
        ADD_FAILURE() << "decoding fell behind";
        break;
      }
      if (!capture->pull(kPull)) {
        ADD_FAILURE() << "the sink did not pull";
        break;
      }
      const Heard now{text_of(stream, TOLVERA_TEXT_TITLE),
                      static_cast<uint64_t>(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_TITLE_BYTE))};
      if (now != last) heard.push_back(now);
      last = now;
      if (TOLVERA_ChannelIsActive(stream) == TOLVERA_ACTIVE_STOPPED) break;
    }
    return heard;
  }
};

// An ICY station that sends a title block every kInterval bytes (not a
// multiple of the frame length, so that blocks fall inside frames), whose
// first connection stalls and is made again: the offsets run on across the
// reconnect, without the metadata.
TEST_F(TitleByteTest, IcyTitleBeginsAtTheFirstFrameAfterItsBlock) {
  constexpr size_t kInterval = 7777;
  const std::string audio = tt::read_fixture(kLive880);
  // Block k comes after k × kInterval bytes of audio (k from 1). The third
  // block repeats the first: the song heard then still began at the first.
  const std::string first = "StreamTitle='Song One';StreamUrl='http://tolvera.example/1';";
  const std::vector<std::string> texts = {first,
                                          "",
                                          first,
                                          "StreamTitle='Second';",
                                          "StreamTitle='';",
                                          "",
                                          "StreamTitle='Third';"};
  tt::Reply reply = tt::Reply::ok(tt::with_icy_metadata(audio, kInterval, texts));
  reply.framing = tt::Framing::Close;
  reply.headers = {"icy-metaint: " + std::to_string(kInterval)};
  reply.stall_after = 2 * kInterval + 1000;
  server.set("/icy", reply);
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));

  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/icy"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(server.wait_for_body_bytes_beyond(*reply.stall_after - 1, Clock::now() + 10s));
  reply.stall_after.reset();
  server.set("/icy", reply);

  const std::vector<Heard> heard = play_to_the_end(stream);
  ASSERT_TRUE(log.wait_for_end(30s));
  EXPECT_GE(server.accepted(), 2u) << "the stall was not reconnected";
  const std::string body = log.body();
  ASSERT_TRUE(body == audio) << "the callback's bytes are not the audio alone";

  std::vector<size_t> frame_starts;
  size_t at = 0;
  for (std::string_view frame : tt::split_mpeg_frames(body)) {
    frame_starts.push_back(at);
    at += frame.size();
  }
  // The song, and the block that named it.
  const std::vector<std::pair<std::string, size_t>> songs = {
      {"Song One", 1}, {"Second", 4}, {"", 5}, {"Third", 7}};
  ASSERT_EQ(heard.size(), songs.size()) << ::testing::PrintToString(heard);
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(heard[i]));
    EXPECT_EQ(heard[i].title, songs[i].first);
    const uint64_t byte = heard[i].byte;
    ASSERT_LT(byte, body.size());
    // Cut there, the callback's bytes start with whole frames.
    EXPECT_GE(tt::split_mpeg_frames(std::string_view(body).substr(byte)).size(), 3u)
        << "no frame starts at the title byte";
    const size_t block = songs[i].second * kInterval;
    EXPECT_LE(block, byte) << "the title byte lies before its block";
    // No frame starts between the block and the title byte.
    EXPECT_EQ(*std::lower_bound(frame_starts.begin(), frame_starts.end(), block), byte);
  }
}

// HLS packed audio: a title from the ID3 tag at a segment's front begins
// at that segment's first frame; the first song at the stream's very first
// frame, byte 0, which went to the decoder while the format was found.
TEST_F(TitleByteTest, HlsTitleBeginsAtItsSegmentsFirstFrame) {
  tt::HlsStation station(server, "/titles/index.m3u8");
  const std::string first = tt::id3_text_tag({{"TIT2", "\x03Primera"}});
  const std::string second = tt::id3_text_tag({{"TIT2", "\x03Segunda"}});
  for (int index = 0; index < 4; ++index)
    station.append({tt::kPackedAac, index, false, false, index < 2 ? first : second});
  station.finish();
  HSTREAM stream = open(station.url());
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  const uint64_t second_start = tt::without_id3(tt::hls_segment(tt::kPackedAac, 0)).size() +
                                tt::without_id3(tt::hls_segment(tt::kPackedAac, 1)).size();
  EXPECT_EQ(play_to_the_end(stream), (std::vector<Heard>{{"Primera", 0}, {"Segunda", second_start}}));
}

// Chained Ogg: each link's title begins at that link's first page.
struct OggCase {
  const char* name;
  const char* fixture;
  std::vector<std::string> titles;
};

void PrintTo(const OggCase& c, std::ostream* out) { *out << c.name; }

class OggTitleByte : public TitleByteTest, public ::testing::WithParamInterface<OggCase> {};

TEST_P(OggTitleByte, EachLinkTitleBeginsAtItsFirstPage) {
  const OggCase& c = GetParam();
  serve("/chain.ogg", c.fixture);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/chain.ogg"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  const std::vector<Heard> heard = play_to_the_end(stream);
  ASSERT_TRUE(log.wait_for_end(30s));
  const std::string body = log.body();
  ASSERT_EQ(body, tt::read_fixture(c.fixture));

  // Where each link begins: its first page.
  std::vector<uint64_t> links;
  for (size_t at = 0; at < body.size();) {
    std::optional<tt::OggPage> page = tt::ogg_page_at(body, at);
    ASSERT_TRUE(page) << "no page at " << at;
    if (page->beginning) links.push_back(page->offset);
    at = page->end();
  }
  ASSERT_EQ(links.size(), c.titles.size());
  // The first link's title begins at byte 0, which is also where the
  // position stands before any title: it shows only as a new title.
  ASSERT_EQ(heard.size(), c.titles.size()) << ::testing::PrintToString(heard);
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i], (Heard{c.titles[i], links[i]}));
  }
}

const OggCase kOggCases[] = {
    {"Vorbis", "chain_vorbis_tagged_3x1s.ogg", {"First song", "Second song", "Third song"}},
    {"Opus", "chain_opus_tagged_2x1s.opus", {"Opus song", "Second opus song"}},
};

INSTANTIATE_TEST_SUITE_P(Chains, OggTitleByte, ::testing::ValuesIn(kOggCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
