// SPDX-License-Identifier: GPL-3.0-or-later
// Reading HLS playlists: the tags a station uses, attribute lists with
// quoted commas, what is refused, and the order variants are tried in.
#include <gtest/gtest.h>

#include <functional>

#include "bass.h"
#include "input/hls/hls_playlist.h"

namespace tolvera::audio {
namespace {

// One row of the playlist table: the text to parse, the code parse_hls_playlist must return for
// it, and a check of what was read. The check runs only when the expected code is BASS_OK, so the
// rows of refused text leave it at its default, which looks at nothing. A row that expects BASS_OK
// without a check of its own would prove no more than the return code.
struct ParseCase {
  const char* name;
  std::string text;
  int expected;
  std::function<void(const HlsPlaylist&)> check = [](const HlsPlaylist&) {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. It makes a failure show the row's name instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class HlsPlaylistParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HlsPlaylistParse, ReadsWhatTheStationWrote) {
  HlsPlaylist playlist;
  // An ASSERT, so that a wrong return code ends the test before the check reads a playlist that
  // was not filled as it expects.
  ASSERT_EQ(parse_hls_playlist(GetParam().text, &playlist), GetParam().expected);
  if (GetParam().expected == BASS_OK) GetParam().check(playlist);
}

// The least a media playlist row needs before its own lines. It is a std::string so that rows can
// append literals with +, which two bare literals do not allow.
const std::string kMedia = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";

// Each row's name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores. The rows that parse come first, then those refused with BASS_ERROR_FORMAT. In
// the last one the filler of '#' is a single comment line and harmless by itself: it is the
// length, kMedia on top of kMaxHlsPlaylistBytes, that gets the text refused.
INSTANTIATE_TEST_SUITE_P(
    Playlists, HlsPlaylistParse,
    ::testing::Values(
        ParseCase{"LiveMediaPlaylist",
                  "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:6\r\n"
                  "#EXT-X-MEDIA-SEQUENCE:4711\r\n#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\r\n"
                  "#EXTINF:6.4,Title, with a comma\r\n  a.ts  \r\n#EXTINF:5.76,\r\n"
                  "#EXT-X-DISCONTINUITY\r\nhttps://cdn.example/b.ts\r\n",
                  BASS_OK,
                  [](const HlsPlaylist& p) {
                    // The byte order mark before #EXTM3U and the CRLF line ends must not disturb
                    // the reading.
                    ASSERT_EQ(p.kind, HlsPlaylistKind::Media);
                    EXPECT_EQ(p.media.target_duration_seconds, 6);
                    EXPECT_FALSE(p.media.ended);
                    ASSERT_EQ(p.media.segments.size(), 2u);
                    // The blanks around the address in the text are trimmed.
                    EXPECT_EQ(p.media.segments[0].uri, "a.ts");
                    EXPECT_EQ(p.media.segments[0].sequence, 4711u);
                    // The duration ends at the first comma; the title after it may hold commas of
                    // its own.
                    EXPECT_DOUBLE_EQ(p.media.segments[0].duration_seconds, 6.4);
                    EXPECT_FALSE(p.media.segments[0].discontinuity);
                    EXPECT_EQ(p.media.segments[1].uri, "https://cdn.example/b.ts");
                    // Only the first segment's number is written, as 4711; each address after it
                    // counts one up, hence 4712.
                    EXPECT_EQ(p.media.segments[1].sequence, 4712u);
                    // The tag stands between the second #EXTINF and its address, so it marks that
                    // segment and leaves the first one unmarked.
                    EXPECT_TRUE(p.media.segments[1].discontinuity);
                  }},
        ParseCase{"EndListKeysAndRanges",
                  kMedia +
                      "#EXT-X-KEY:METHOD=AES-128,URI=\"key?a=1,b=2\",IV=0x000102030405060708090A0B0C0D0E0F\n"
                      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
                      "#EXTINF:6,\n#EXT-X-BYTERANGE:1000@720\nall.mp4\n"
                      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:6,\n#EXT-X-BYTERANGE:500\nall.mp4\n"
                      "#EXT-X-ENDLIST\n",
                  BASS_OK,
                  [](const HlsPlaylist& p) {
                    EXPECT_TRUE(p.media.ended);
                    ASSERT_EQ(p.media.segments.size(), 2u);
                    const HlsSegment& first = p.media.segments[0];
                    EXPECT_EQ(first.key.method, HlsKeyMethod::Aes128);
                    // The comma inside the quotes is part of the address; a split there would cut
                    // it to "key?a=1" and lose the IV that follows.
                    EXPECT_EQ(first.key.uri, "key?a=1,b=2");
                    ASSERT_TRUE(first.key.iv.has_value());
                    // The hex digits fill the IV from left to right, so the last pair, 0F, lands
                    // in the last of the 16 bytes.
                    EXPECT_EQ((*first.key.iv)[15], 0x0F);
                    EXPECT_EQ(first.map_uri, "init.mp4");
                    // Both ranges are optional and are dereferenced below, so the test must stop
                    // here if either is missing.
                    ASSERT_TRUE(first.map_range && first.range);
                    EXPECT_EQ(first.map_range->length, 720u);
                    EXPECT_EQ(first.range->offset, 720u);
                    const HlsSegment& second = p.media.segments[1];
                    // METHOD=NONE ends the AES-128 key, which would otherwise carry on to this
                    // segment.
                    EXPECT_EQ(second.key.method, HlsKeyMethod::None);
                    ASSERT_TRUE(second.range.has_value());
                    // The range is written as 500 with no offset, so it starts where the one
                    // before it in all.mp4 ended: 720 + 1000 = 1720.
                    EXPECT_EQ(second.range->offset, 1720u);  // follows the first
                    EXPECT_EQ(second.range->length, 500u);
                  }},
        ParseCase{"KeyMethodsThatCannotPlay",
                  kMedia + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:6,\na.ts\n"
                           "#EXT-X-KEY:METHOD=ROT13,URI=\"k\"\n#EXTINF:6,\nb.ts\n",
                  BASS_OK,
                  [](const HlsPlaylist& p) {
                    // A key method that cannot be played does not fail the parse: both segments
                    // are kept, each with its method recorded.
                    ASSERT_EQ(p.media.segments.size(), 2u);
                    EXPECT_EQ(p.media.segments[0].key.method, HlsKeyMethod::SampleAes);
                    EXPECT_EQ(p.media.segments[1].key.method, HlsKeyMethod::Unknown);
                  }},
        ParseCase{"MasterPlaylist",
                  "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=96000,CODECS=\"mp4a.40.2\"\nlow/index.m3u8\n"
                  "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=300000,CODECS=\"avc1.4d401f, mp4a.40.2\","
                  "BANDWIDTH=320000,RESOLUTION=640x360\nvideo.m3u8\n",
                  BASS_OK,
                  [](const HlsPlaylist& p) {
                    ASSERT_EQ(p.kind, HlsPlaylistKind::Master);
                    ASSERT_EQ(p.master.variants.size(), 2u);
                    EXPECT_EQ(p.master.variants[1].uri, "video.m3u8");
                    // BANDWIDTH comes after the quoted codecs here, and AVERAGE-BANDWIDTH with its
                    // 300000 must not be taken for it.
                    EXPECT_EQ(p.master.variants[1].bandwidth, 320000u);
                    // The quoted list is split at its comma and the blank after it dropped.
                    EXPECT_EQ(*p.master.variants[1].codecs,
                              (std::vector<std::string>{"avc1.4d401f", "mp4a.40.2"}));
                    EXPECT_FALSE(p.media.segments.size());
                    EXPECT_EQ(p.master.title, "");
                  }},
        // The first session title names the station; other session data,
        // a rendition's NAME and a list that does not parse name nothing.
        ParseCase{"MasterWithASessionTitle",
                  "#EXTM3U\n#EXT-X-SESSION-DATA:DATA-ID=\"com.apple.hls.director\",VALUE=\"No\"\n"
                  "#EXT-X-SESSION-DATA:DATA-ID=\"com.apple.hls.title\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\"\n"
                  "#EXT-X-SESSION-DATA:DATA-ID=\"fm.tolvera.title\",VALUE=\"Radio Uno, en vivo\","
                  "LANGUAGE=\"es\"\n"
                  "#EXT-X-SESSION-DATA:DATA-ID=\"com.apple.hls.title\",VALUE=\"Second\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=96000\nlow.m3u8\n",
                  BASS_OK,
                  [](const HlsPlaylist& p) {
                    ASSERT_EQ(p.kind, HlsPlaylistKind::Master);
                    // The unclosed quote in the session data before this title is skipped, whereas
                    // the same mistake in a #EXT-X-STREAM-INF line gets the playlist refused, as
                    // the UnterminatedQuote row shows. The later "Second" does not replace the
                    // title.
                    EXPECT_EQ(p.master.title, "Radio Uno, en vivo");
                  }},
        ParseCase{"NoExtM3uFirst", "#EXT-X-TARGETDURATION:6\n#EXTM3U\n", BASS_ERROR_FORMAT},
        ParseCase{"Empty", "", BASS_ERROR_FORMAT},
        ParseCase{"MediaWithoutTargetDuration", "#EXTM3U\n#EXTINF:6,\na.ts\n", BASS_ERROR_FORMAT},
        ParseCase{"DurationThatIsNotANumber", kMedia + "#EXTINF:six,\na.ts\n", BASS_ERROR_FORMAT},
        ParseCase{"NegativeDuration", kMedia + "#EXTINF:-1,\na.ts\n", BASS_ERROR_FORMAT},
        ParseCase{"MediaSequenceAfterASegment",
                  kMedia + "#EXTINF:6,\na.ts\n#EXT-X-MEDIA-SEQUENCE:9\n", BASS_ERROR_FORMAT},
        ParseCase{"UnterminatedQuote",
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.2\nv.m3u8\n",
                  BASS_ERROR_FORMAT},
        ParseCase{"VariantWithoutBandwidth",
                  "#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2\"\nv.m3u8\n", BASS_ERROR_FORMAT},
        ParseCase{"MasterWithoutAVariantAddress", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
                  BASS_ERROR_FORMAT},
        ParseCase{"ByteRangeWithoutOffsetFirst", kMedia + "#EXT-X-BYTERANGE:100\n#EXTINF:6,\na\n",
                  BASS_ERROR_FORMAT},
        ParseCase{"OverOneMebibyte",
                  kMedia + std::string(kMaxHlsPlaylistBytes, '#'), BASS_ERROR_FORMAT}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HlsAttributeList, QuotedValuesKeepTheirCommas) {
  // Blanks on either side of a separating comma are dropped, and a name ends at its first '=', so
  // the one inside "a=b" stays in the value.
  auto list = parse_attribute_list(
      "BANDWIDTH=1, CODECS=\"mp4a.40.2,mp4a.40.5\" ,NAME=\"a=b\",X=0x1F");
  ASSERT_TRUE(list.has_value());
  using Pair = std::pair<std::string, std::string>;
  // The pairs keep the order they were written in, and values stay text: 0x1F is not turned into a
  // number.
  EXPECT_EQ(*list, (std::vector<Pair>{{"BANDWIDTH", "1"},
                                      {"CODECS", "mp4a.40.2,mp4a.40.5"},
                                      {"NAME", "a=b"},
                                      {"X", "0x1F"}}));
  // Text after a closing quote, or a missing name, refuses the whole list and not just that pair.
  EXPECT_FALSE(parse_attribute_list("A=\"x\"y").has_value());
  EXPECT_FALSE(parse_attribute_list("=1").has_value());
}

// Best first by bandwidth among the variants whose codecs all play, or
// that name none; a variant with a codec we do not decode is passed over.
TEST(HlsVariants, BestDecodedFirst) {
  HlsMasterPlaylist master;
  // No codec list at all (nullopt) and a list with nothing in it are different cases: "unnamed" is
  // kept, while "empty" is passed over in spite of the highest bandwidth.
  master.variants = {
      {"aac-low", 48000, std::vector<std::string>{"mp4a.40.5"}, ""},
      {"video", 900000, std::vector<std::string>{"avc1.4d401f", "mp4a.40.2"}, ""},
      {"unnamed", 128000, std::nullopt, ""},
      {"mp3", 128000, std::vector<std::string>{"mp4a.40.34"}, ""},
      {"ac3", 384000, std::vector<std::string>{"ac-3"}, ""},
      {"opus", 160000, std::vector<std::string>{"Opus"}, ""},
      {"empty", 1000000, std::vector<std::string>{}, ""},
  };
  std::vector<std::string> order;
  for (const HlsVariant& variant : choose_variants(master)) order.push_back(variant.uri);
  // By bandwidth that is 160000, 128000 twice, then 48000; the two equal ones keep the order they
  // are listed in.
  EXPECT_EQ(order, (std::vector<std::string>{"opus", "unnamed", "mp3", "aac-low"}));
}

// Video variants whose audio is a rendition of its own: the rendition's
// playlist is tried, once however many variants share it, at the best of
// their bandwidths; the group's DEFAULT rendition before its first.
TEST(HlsVariants, AudioRenditionsOfVideoVariants) {
  HlsPlaylist playlist;
  ASSERT_EQ(parse_hls_playlist(
                "#EXTM3U\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Dubbed\",URI=\"dub.m3u8\"\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Main\",DEFAULT=YES,"
                "URI=\"main.m3u8\"\n"
                "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",URI=\"subs.m3u8\"\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"ac3\",URI=\"ac3.m3u8\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aac\"\n"
                "sd.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=3000000,CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"aac\"\n"
                "hd.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=4000000,CODECS=\"avc1.640028,ac-3\",AUDIO=\"ac3\"\n"
                "ac3-video.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nradio.m3u8\n",
                &playlist),
            BASS_OK);
  // Dubbed, Main and the ac3 one; the SUBTITLES rendition is not counted among the audio.
  ASSERT_EQ(playlist.master.audio.size(), 3u);
  std::vector<std::string> order;
  for (const HlsVariant& variant : choose_variants(playlist.master)) order.push_back(variant.uri);
  // "sd" and "hd" share the group "aac", so main.m3u8 appears once, at 3000000, ahead of
  // radio.m3u8 at 128000. The variant at 4000000 drops out because of its ac-3 audio. The avc1
  // codec does not rule out a variant here, as it does for "video" in BestDecodedFirst, which has
  // no rendition to play instead.
  EXPECT_EQ(order, (std::vector<std::string>{"main.m3u8", "radio.m3u8"}));
}

}  // namespace
}  // namespace tolvera::audio
