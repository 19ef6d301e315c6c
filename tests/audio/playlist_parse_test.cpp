// SPDX-License-Identifier: GPL-3.0-or-later
// The playlist text functions, on what the end-to-end cases cannot arrange:
// a body that arrives a few bytes at a time, entries out of order, and
// text that only looks like a tag or an address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "playlist/sniff.h"
#include "playlist/utf16.h"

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
                  BodyKind::NotPlaylist},
        SniffCase{"HalfAUtf16Mark", "\xFF", BodyEnd::MayFollow, BodyKind::Undecided},
        SniffCase{"PlsInUtf16", std::string("\xFF\xFE[\0p\0l\0a\0y\0l\0i\0s\0t\0]\0", 22),
                  BodyEnd::MayFollow, BodyKind::Pls},
        SniffCase{"AnAddressInUtf16StillArriving", std::string("\xFE\xFF\0h\0t\0t\0p\0:\0", 12),
                  BodyEnd::MayFollow, BodyKind::Undecided},
        // An MPEG-1 Layer I frame header starts with the same two bytes.
        SniffCase{"ALayerOneFrame", std::string("\xFF\xFE\x90\x64\x00\x11\x22\x33", 8),
                  BodyEnd::MayFollow, BodyKind::NotPlaylist}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PlaylistEntries, PlsEntriesGoInTheOrderOfTheirNumbersWithTheirTitles) {
  const std::string body =
      "[playlist]\nFile10=http://j/\nFILE2 =http://b/\nfile1= http://a/\n"
      "Title1= Radio A \ntitle10=Radio J\nTitle7=No entry\nFileX=http://no/\n"
      "File=http://no/\nNumberOfEntries=3\n";
  EXPECT_EQ(pls_entries(body), (std::vector<PlaylistEntry>{
                                   {"http://a/", "Radio A"}, {"http://b/", ""}, {"http://j/", "Radio J"}}));
}

// An entry's name: its EXTINF title (after the first comma outside quoted
// attributes), else the list's #PLAYLIST name.
TEST(PlaylistEntries, M3uEntriesAreNamedByTheirExtinfElseByThePlaylist) {
  const std::string body =
      "#EXTM3U\n#PLAYLIST:Lista\n#EXTINF:-1 tvg-logo=\"a,b.png\" group-title=\"x\", Radio Uno \n"
      "http://uno/\nhttp://dos/\n#EXTINF:-1,\nhttp://tres/\n#EXTINF:120\nhttp://cuatro/\n";
  EXPECT_EQ(m3u_entries(body), (std::vector<PlaylistEntry>{{"http://uno/", "Radio Uno"},
                                                           {"http://dos/", "Lista"},
                                                           {"http://tres/", "Lista"},
                                                           {"http://cuatro/", "Lista"}}));
  EXPECT_EQ(m3u_entries("#EXTINF:-1,Solo\nhttp://a/\n"),
            (std::vector<PlaylistEntry>{{"http://a/", "Solo"}}));
}

TEST(PlaylistEntries, HlsIsToldOnlyByATagAtTheStartOfALine) {
  EXPECT_FALSE(is_hls("#EXTM3U\n#EXTINF:-1,Live #EXT-X-TALK\nhttp://a/\n"));
  EXPECT_TRUE(is_hls("\xEF\xBB\xBF#EXTM3U\r\n  #ext-x-version:3\r\n"));
  EXPECT_TRUE(is_hls("#EXTM3U\n#EXT-X-TARG"));  // a tag still arriving
}

TEST(PlaylistText, Utf16IsDecodedByItsByteOrderMark) {
  // "a", U+00E9, U+1F3B5 as a surrogate pair, then an unpaired low one.
  EXPECT_EQ(playlist_as_utf8(std::string("\xFF\xFE" "a\0\xE9\0\x3C\xD8\xB5\xDF\x00\xDC", 12)),
            "a\xC3\xA9\xF0\x9F\x8E\xB5\xEF\xBF\xBD");
  EXPECT_EQ(playlist_as_utf8(std::string("\xFE\xFF\0a\0b\0", 7)), "ab");  // an odd last byte
  // A high surrogate at the end is held back while its pair may follow.
  EXPECT_EQ(playlist_as_utf8(std::string("\xFF\xFE" "a\0\x3C\xD8", 6), BodyEnd::MayFollow), "a");
  EXPECT_EQ(playlist_as_utf8(std::string("\xFF\xFE" "a\0\x3C\xD8", 6)), "a\xEF\xBF\xBD");
  EXPECT_EQ(playlist_as_utf8("\xEF\xBB\xBF[playlist]"), "\xEF\xBB\xBF[playlist]");
}

}  // namespace
}  // namespace tolvera::audio
