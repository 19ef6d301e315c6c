// SPDX-License-Identifier: GPL-3.0-or-later
// A station's in-band metadata (ICY): the filter takes the blocks out of
// the body wherever they fall in the network's reads, keying each title to
// the byte where it came, the titles are read as stations write them, and
// through a whole stream the download callback gets the audio alone while
// each title reaches the decoded audio at the unit where it came.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/heard.h"
#include "api/registry.h"
#include "audio_test.h"
#include "input/body_sink.h"
#include "input/download_buffer.h"
#include "input/icy/icy_filter.h"
#include "tags/icy_title.h"
#include "tolvera/testing/icy_station.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

// The stage after the filter: keeps what it gets, counting it as the
// stream's bytes.
class AudioKept final : public audio::BodySink {
 public:
  bool push(const unsigned char* data, size_t size) override {
    audio.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  uint64_t next_byte() const override { return audio.size(); }

  std::string audio;
};

// What the filter handed on: the audio, and each title with its byte.
struct Filtered {
  std::string audio;
  std::vector<std::pair<std::string, uint64_t>> titles;
};

// The filter with what comes after it.
struct FilterRig {
  AudioKept kept;
  audio::DownloadBuffer tags{1024};
  audio::IcyFilter icy{kept, tags, nullptr};

  // Feeds body in the given reads, as one connection with this interval.
  Filtered feed(std::string_view body, size_t interval, const std::vector<size_t>& reads) {
    kept.audio.clear();
    icy.start(interval);
    size_t at = 0;
    for (size_t read : reads) {
      EXPECT_TRUE(icy.push(reinterpret_cast<const unsigned char*>(body.data()) + at, read));
      at += read;
    }
    Filtered got{kept.audio, {}};
    for (audio::StreamTag& tag : tags.take_tags_up_to(UINT64_MAX)) {
      got.titles.emplace_back(tag.title, tag.byte);
    }
    return got;
  }
};

struct FilterCase {
  const char* name;
  size_t interval;
  std::vector<std::string> texts;
  // The titles, each after this many intervals of audio.
  std::vector<std::pair<std::string, uint64_t>> titles;
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class IcyFilterReads : public ::testing::TestWithParam<FilterCase> {};

// However the network cuts the body, the audio comes out whole and every
// new title once, in order, at the byte its block followed: a read may end
// at any byte, before or after a length byte or inside a block.
TEST_P(IcyFilterReads, AudioAndTitlesComeOutWhateverTheReads) {
  const FilterCase& c = GetParam();
  const std::string audio = tt::random_bytes(40 * c.interval + 5, 7);
  const std::string body = tt::with_icy_metadata(audio, c.interval, c.texts);
  std::vector<std::pair<std::string, uint64_t>> expected;
  for (const auto& [title, intervals] : c.titles) expected.emplace_back(title, intervals * c.interval);
  auto check = [&](const std::vector<size_t>& reads, const std::string& how) {
    // A fresh filter each time: the last title taken is remembered.
    FilterRig rig;
    const Filtered got = rig.feed(body, c.interval, reads);
    ASSERT_TRUE(got.audio == audio) << how;
    ASSERT_EQ(got.titles, expected) << how;
  };
  // Every place of a cut between two reads.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    check({cut, body.size() - cut}, "cut at " + std::to_string(cut));
    if (HasFatalFailure()) return;
  }
  // Reads of every size up to a little more than an interval and a block.
  for (size_t size = 1; size <= c.interval + 40; ++size) {
    std::vector<size_t> reads(body.size() / size, size);
    reads.push_back(body.size() % size);
    check(reads, "reads of " + std::to_string(size));
    if (HasFatalFailure()) return;
  }
}

const std::string kBigTitle = std::string(255 * 16 - 15, 'x');

const FilterCase kFilterCases[] = {
    {"TitlesBetweenEmptyBlocks", 37,
     {"", "StreamTitle='One';", "", "", "StreamTitle='Two';StreamUrl='http://a/';"},
     {{"One", 2}, {"Two", 5}}},
    {"EveryBlockATitle", 5, {"StreamTitle='A';", "StreamTitle='B';", "StreamTitle='C';"},
     {{"A", 1}, {"B", 2}, {"C", 3}}},
    {"TheLargestBlock", 64, {"", "StreamTitle='" + kBigTitle + "';", "StreamTitle='after';"},
     {{kBigTitle, 2}, {"after", 3}}},
    {"IntervalOfOneByte", 1, {"StreamTitle='tight';", "", "StreamTitle='again';"},
     {{"tight", 1}, {"again", 3}}},
    {"ARepeatedBlockIsNoNewTitle", 9,
     {"StreamTitle='same';", "StreamTitle='same';", "StreamTitle='';", "StreamTitle='same';"},
     {{"same", 1}, {"", 3}, {"same", 4}}},
    {"BlocksWithoutATitle", 16, {"StreamUrl='http://a/';", std::string(16, '\0')}, {}},
};

INSTANTIATE_TEST_SUITE_P(Icy, IcyFilterReads, ::testing::ValuesIn(kFilterCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(IcyFilterConnections, EachConnectionCountsItsOwnBlocks) {
  // The first connection breaks inside a block; the next one starts its
  // own count at its first byte, with nothing of the broken block left.
  FilterRig rig;
  const std::string first = tt::with_icy_metadata("aaaaaaaaaa", 4, {"StreamTitle='one';"});
  rig.icy.start(4);
  ASSERT_TRUE(rig.icy.push(reinterpret_cast<const unsigned char*>(first.data()), 4 + 1 + 5));
  const std::string second = tt::with_icy_metadata("bbbbbbbbbb", 4, {"StreamTitle='two';"});
  rig.icy.start(4);
  ASSERT_TRUE(rig.icy.push(reinterpret_cast<const unsigned char*>(second.data()), second.size()));
  EXPECT_EQ(rig.kept.audio, "aaaabbbbbbbbbb");
  const std::vector<audio::StreamTag> tags = rig.tags.take_tags_up_to(UINT64_MAX);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].title, "two");
  EXPECT_EQ(tags[0].byte, 8u);

  // Without an interval everything is audio.
  const Filtered plain = rig.feed(first, 0, {first.size()});
  EXPECT_EQ(plain.audio, first);
  EXPECT_TRUE(plain.titles.empty());
}

// A stage that refuses stops the filter at once.
TEST(IcyFilterConnections, StopsWhenTheNextStageRefuses) {
  class Refusing final : public audio::BodySink {
   public:
    bool push(const unsigned char*, size_t size) override { return (taken += size) < 6; }
    uint64_t next_byte() const override { return taken; }
    size_t taken = 0;
  } refusing;
  audio::DownloadBuffer tags(1024);
  audio::IcyFilter icy(refusing, tags, nullptr);
  const std::string body = tt::with_icy_metadata("aaaaaaaaaaaa", 4, {"StreamTitle='one';"});
  icy.start(4);
  EXPECT_FALSE(icy.push(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  EXPECT_EQ(refusing.taken, 8u);
}

struct TitleCase {
  const char* name;
  std::string block;
  std::optional<std::string> title;  // nullopt: no title in the block
  std::string url = "";
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class IcyTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(IcyTitles, ReadAsStationsSendThem) {
  const TitleCase& c = GetParam();
  std::optional<audio::IcyTitle> parsed = audio::parse_icy_metadata(c.block);
  ASSERT_EQ(parsed.has_value(), c.title.has_value());
  if (!parsed) return;
  EXPECT_EQ(parsed->title, *c.title);
  EXPECT_EQ(parsed->stream_url, c.url);
}

const TitleCase kTitleCases[] = {
    {"Plain", "StreamTitle='Artist - Song';", "Artist - Song"},
    {"WithUrl", "StreamTitle='Artist - Song';StreamUrl='http://station.example/';",
     "Artist - Song", "http://station.example/"},
    {"ApostrophesAndSemicolons", "StreamTitle='Guns N' Roses - Don't Cry; live';",
     "Guns N' Roses - Don't Cry; live"},
    {"TerminatorInsideBeforeUrl", "StreamTitle='a';b';StreamUrl='u';", "a';b", "u"},
    {"NulPadding", std::string("StreamTitle='Song';\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), "Song"},
    {"JunkAfterTheTerminator", std::string("StreamTitle='Song';\0garbage';x", 30), "Song"},
    {"NoTerminator", "StreamTitle='Cut off", "Cut off"},
    {"QuoteWithoutSemicolon", "StreamTitle='Song'", "Song"},
    {"EmptyIsABreak", "StreamTitle='';", ""},
    {"EmptyWithUrl", "StreamTitle='';StreamUrl='';", ""},
    {"UrlFieldInsideTheTitle", "StreamTitle='About StreamUrl='x' things';",
     "About StreamUrl='x' things"},
    {"FieldNamesInAnyCase", "streamtitle='Song';streamurl='u';", "Song", "u"},
    {"NonAsciiBytesKeptAsSent", "StreamTitle='\xc4\xe3\xba\xc3';", "\xc4\xe3\xba\xc3"},
    {"OnlyAUrl", "StreamUrl='http://a/';", std::nullopt},
    {"OnlyPadding", std::string(16, '\0'), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Icy, IcyTitles, ::testing::ValuesIn(kTitleCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HtmlEntities, DecodedWhereStationsPutThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"Simon &amp; Garfunkel", "Simon & Garfunkel"},
      {"&quot;Live&quot; &lt;edit&gt;", "\"Live\" <edit>"},
      {"Don&#39;t Stop &apos;Em", "Don't Stop 'Em"},
      {"Caf&#233; &#xE9;&#XE9;", "Caf\u00e9 \u00e9\u00e9"},
      {"&#x4E2D;&#25991;", "\u4e2d\u6587"},
      {"&#128512;", "\U0001F600"},
      {"a&nbsp;b", "a\u00a0b"},
      // Left as they are: no entity, an unknown one, no code point.
      {"R&B & Soul", "R&B & Soul"},
      {"&unknown; &#; &#xZZ; &#0; &#xD800; &#x110000;",
       "&unknown; &#; &#xZZ; &#0; &#xD800; &#x110000;"},
      {"&amp", "&amp"},
      {"&&amp;;", "&&;"},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(audio::decode_html_entities(text), decoded) << text;
  }
}

// Through a whole stream from the loopback server: a station with metadata
// every kInterval bytes, whose first connection stalls and is made again;
// opened directly, or behind a playlist whose first entry is a web page,
// whose bytes the stream's offsets must not count.
struct StreamCase {
  const char* name;
  std::string path;
  std::vector<std::pair<std::string, tt::Reply>> others;  // served beside it
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class IcyStream : public AudioTest, public ::testing::WithParamInterface<StreamCase> {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 10}; }
};

constexpr size_t kInterval = 7777;  // not a multiple of the frame length

TEST_P(IcyStream, CallbackGetsTheAudioAloneAndTitlesComeAtTheirUnit) {
  const StreamCase& c = GetParam();
  uint64_t other_bytes = 0;
  for (const auto& [path, other] : c.others) {
    server.set(path, other);
    other_bytes += other.body.size();
  }
  const std::string audio = tt::read_fixture(kLive880);
  // Block k follows k × kInterval bytes of audio (k from 1). The third
  // repeats the first, as stations do, and is no new title.
  const std::string first = "StreamTitle='Song One';StreamUrl='http://tolvera.example/1';";
  const std::vector<std::string> texts = {
      first, "", first, "StreamTitle='It's; the second';" + std::string(255 * 16 - 50, '\0'),
      "StreamTitle='';", "", "StreamTitle='Simon &amp; Garfunkel';"};
  tt::Reply reply = tt::Reply::ok(tt::with_icy_metadata(audio, kInterval, texts));
  reply.framing = tt::Framing::Close;
  reply.headers = {"icy-metaint: " + std::to_string(kInterval), "icy-name: Tolvera FM",
                   "icy-genre: Test tones", "icy-url: http://tolvera.example/"};
  // The first connection stalls past the timeout, before the fourth block.
  reply.stall_after = 3 * kInterval + 1000;
  server.set("/icy", reply);
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));

  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url(c.path), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  // The next connection gets the whole body.
  ASSERT_TRUE(server.wait_for_body_bytes_beyond(*reply.stall_after - 1 + other_bytes,
                                                Clock::now() + 10s));
  reply.stall_after.reset();
  server.set("/icy", reply);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // The titles, as their audio is heard.
  struct Expected {
    std::string title;
    std::string url;
    size_t block;
  };
  const std::vector<Expected> expected = {{"Song One", "http://tolvera.example/1", 1},
                                          {"It's; the second", "", 4},
                                          {"", "", 5},
                                          {"Simon &amp; Garfunkel", "", 7}};
  std::vector<audio::StreamTag> tags;
  std::vector<uint64_t> frames;
  int error = BASS_OK;
  const bool all_heard = eventually(
      [&] {
        for (audio::PcmEvent& event : audio::take_heard_events(stream, &error)) {
          if (auto* tag = std::get_if<audio::StreamTag>(&event.what)) {
            tags.push_back(*tag);
            frames.push_back(event.frame);
          }
        }
        return tags.size() >= expected.size();
      },
      30s);
  ASSERT_TRUE(log.wait_for_end(30s));
  ASSERT_TRUE(wait_until_ended(stream, 30s));

  EXPECT_GE(server.accepted(), 2 + c.others.size()) << "the stall was not reconnected";
  const std::vector<tt::RecordedRequest> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  for (const tt::RecordedRequest& request : requests) {
    EXPECT_EQ(request.header("Icy-MetaData").value_or(""), "1");
  }
  EXPECT_EQ(log.body().size(), audio.size());
  EXPECT_TRUE(log.body() == audio) << "the callback got more or less than the audio";

  std::shared_ptr<audio::Stream> playing = audio::registry().find(stream, &error);
  ASSERT_TRUE(playing);
  const audio::StationInfo info = playing->station_text()->info();
  EXPECT_EQ(info.name, "Tolvera FM");
  EXPECT_EQ(info.genre, "Test tones");
  EXPECT_EQ(info.url, "http://tolvera.example/");

  // Each title at the first frame that starts at or after its block.
  std::vector<size_t> frame_starts;
  size_t at = 0;
  for (std::string_view frame : tt::split_mpeg_frames(audio)) {
    frame_starts.push_back(at);
    at += frame.size();
  }
  EXPECT_TRUE(all_heard);
  ASSERT_EQ(tags.size(), expected.size());
  std::vector<size_t> units;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(tags[i].title, expected[i].title);
    EXPECT_EQ(tags[i].stream_url, expected[i].url);
    EXPECT_EQ(tags[i].encoding, audio::TagEncoding::AsSent);
    const size_t byte = expected[i].block * kInterval;
    const size_t unit = static_cast<size_t>(
        std::lower_bound(frame_starts.begin(), frame_starts.end(), byte) - frame_starts.begin());
    ASSERT_LT(unit, frame_starts.size());
    EXPECT_EQ(tags[i].byte, frame_starts[unit]);
    units.push_back(unit);
  }
  // Every MPEG frame here decodes to 1152 samples at the output's rate:
  // the titles lie that many frames apart for every unit between them.
  for (size_t i = 1; i < expected.size(); ++i) {
    EXPECT_EQ(frames[i] - frames[0], (units[i] - units[0]) * 1152) << expected[i].title;
  }
}

tt::Reply web_page() {
  std::string page = "<!DOCTYPE html><html><body>";
  for (int i = 0; i < 200; ++i) page += "<p>Not the station.</p>";
  return tt::Reply::ok(page + "</body></html>", "text/html");
}

const StreamCase kStreamCases[] = {
    {"Direct", "/icy", {}},
    {"BehindAPlaylistAfterAWebPage",
     "/list.pls",
     {{"/list.pls", tt::Reply::ok("[playlist]\nFile1=/page.html\nFile2=/icy\n", "audio/x-scpls")},
      {"/page.html", web_page()}}},
};

INSTANTIATE_TEST_SUITE_P(Icy, IcyStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
