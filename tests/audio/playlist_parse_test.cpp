// The playlist text functions, on what the end-to-end cases cannot arrange:
// a body that arrives a few bytes at a time, entries out of order, and
// text that only looks like a tag or an address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "playlist/sniff.h"

namespace tolvera::audio {
namespace {

struct SniffCase {
  const char* name;
  std::string start;
  BodyEnd end;
  BodyKind expected;
};

void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.name; }

class Sniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, TellsAPlaylistByItsFirstBytes) {
  EXPECT_EQ(sniff_playlist(GetParam().start, GetParam().end), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Playlist, Sniff,
    ::testing::Values(
        SniffCase{"HalfAByteOrderMark", "\xEF\xBB", BodyEnd::MayFollow, BodyKind::Undecided},
        SniffCase{"OnlyBlankLinesSoFar", "\xEF\xBB\xBF\r\n\r\n", BodyEnd::MayFollow,
                  BodyKind::Undecided},
        SniffCase{"OnlyBlankLines", "\r\n\r\n", BodyEnd::Complete, BodyKind::NotPlaylist},
        SniffCase{"BlanksBeyondTheWindow", std::string(kPlaylistSniffBytes, '\n'),
                  BodyEnd::MayFollow, BodyKind::NotPlaylist},
        SniffCase{"HalfThePlsMark", "[PlayL", BodyEnd::MayFollow, BodyKind::Undecided},
        SniffCase{"AnAddressStillArriving", "http://127.0.0.1/st", BodyEnd::MayFollow,
                  BodyKind::Undecided},
        SniffCase{"AWholeAddress", "http://127.0.0.1/stream", BodyEnd::Complete, BodyKind::M3u},
        SniffCase{"AFileAddressFirst", "file:///music/a.mp3\nhttp://x/\n", BodyEnd::MayFollow,
                  BodyKind::M3u},
        SniffCase{"AnId3Tag", std::string("ID3\x04\x00\x00\x00\x00\x10\x00", 10),
                  BodyEnd::MayFollow, BodyKind::NotPlaylist},
        SniffCase{"AnMpegFrame", "\xFF\xFB\x90\x64", BodyEnd::MayFollow, BodyKind::NotPlaylist},
        SniffCase{"BinaryAfterSchemeLikeBytes", std::string("ab:\x01\x02\n", 6),
                  BodyEnd::MayFollow, BodyKind::NotPlaylist},
        SniffCase{"AnHtmlPage", "<!DOCTYPE html>", BodyEnd::MayFollow, BodyKind::NotPlaylist},
        SniffCase{"ARelativePathFirst", "music/a.mp3\n", BodyEnd::MayFollow,
                  BodyKind::NotPlaylist}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PlaylistEntries, PlsEntriesGoInTheOrderOfTheirNumbers) {
  const std::string body =
      "[playlist]\nFile10=http://j/\nFILE2 =http://b/\nfile1= http://a/\n"
      "Title1=Not an entry\nFileX=http://no/\nFile=http://no/\nNumberOfEntries=3\n";
  EXPECT_EQ(pls_entries(body),
            (std::vector<std::string>{"http://a/", "http://b/", "http://j/"}));
}

TEST(PlaylistEntries, HlsIsToldOnlyByATagAtTheStartOfALine) {
  EXPECT_FALSE(is_hls("#EXTM3U\n#EXTINF:-1,Live #EXT-X-TALK\nhttp://a/\n"));
  EXPECT_TRUE(is_hls("\xEF\xBB\xBF#EXTM3U\r\n  #ext-x-version:3\r\n"));
  EXPECT_TRUE(is_hls("#EXTM3U\n#EXT-X-TARG"));  // a tag still arriving
}

}  // namespace
}  // namespace tolvera::audio
