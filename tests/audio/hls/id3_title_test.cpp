// SPDX-License-Identifier: GPL-3.0-or-later
// The title and artist of the ID3 tags HLS stations send: every text
// encoding to UTF-8, the tag versions' frame layouts, and tags that are
// not what they claim.
#include <gtest/gtest.h>

#include "hls_station.h"
#include "input/hls/id3_title.h"

namespace tolvera::audio {
namespace {

using audio_tests::id3_text_tag;

// Takes the tag by value, so the caller's copy stays as it was. The tag must hold at least four
// bytes: byte 3, right after "ID3", is the major version.
std::string with_version(std::string tag, char version) {
  tag[3] = version;
  return tag;
}

// An ID3v2.3 tag: frame sizes in plain big-endian, not syncsafe.
std::string v23_tag(const std::string& id, const std::string& content) {
  const uint32_t size = static_cast<uint32_t>(content.size());
  std::string frame = id;
  // The cast keeps the low eight bits of each shift. With kLong and its encoding byte the content
  // is 201 bytes, written 00 00 00 C9; syncsafe would be 00 00 01 49.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  frame += std::string(2, '\0') + content;
  // The length is given because the literal holds zero bytes, which would otherwise end the string
  // early.
  std::string tag("ID3\x03\x00\x00", 6);
  // The tag's own size is syncsafe even in this version, seven bits to a byte, and leaves out the
  // ten-byte header. A 211-byte frame gives 00 00 01 53.
  for (int shift = 21; shift >= 0; shift -= 7) {
    tag.push_back(static_cast<char>((frame.size() >> shift) & 0x7F));
  }
  return tag + frame;
}

struct TitleCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string tag;
  // Empty when the read should give nothing at all; a tag with only one of the two texts expects
  // the other as an empty string.
  std::optional<Id3Title> expected;
};

class Id3TitleRead : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Id3TitleRead, GivesUtf8Texts) {
  EXPECT_EQ(read_id3_title(GetParam().tag), GetParam().expected);
}

const std::string kLong(200, 'x');  // a size that syncsafe and plain forms write apart

// In the surrogate cases, D83D DE00 joins into U+1F600, four bytes in UTF-8, while a half without
// its partner becomes U+FFFD and the text around it is kept.
INSTANTIATE_TEST_SUITE_P(
    Tags, Id3TitleRead,
    ::testing::Values(
        TitleCase{"Latin1", id3_text_tag({{"TIT2", std::string("\0Caf\xE9", 5)}}),
                  Id3Title{"Caf\xC3\xA9", ""}},
        TitleCase{"Utf16LittleEndianBom",
                  id3_text_tag({{"TPE1", std::string("\x01\xFF\xFEZ\0\xEB\0", 7)}}),
                  Id3Title{"", "Z\xC3\xAB"}},
        TitleCase{"Utf16BigEndianBom",
                  id3_text_tag({{"TIT2", std::string("\x01\xFE\xFF\0Z\0\xEB", 7)}}),
                  Id3Title{"Z\xC3\xAB", ""}},
        TitleCase{"Utf16BeSurrogatePair",
                  id3_text_tag({{"TIT2", std::string("\x02\xD8\x3D\xDE\x00\0!", 7)}}),
                  Id3Title{"\xF0\x9F\x98\x80!", ""}},
        TitleCase{"Utf16FirstOfSeveralStrings",
                  id3_text_tag({{"TIT2", std::string("\x01\xFF\xFE" "A\0\0\0B\0", 9)}}),
                  Id3Title{"A", ""}},
        TitleCase{"Utf16BeUnpairedSurrogate",
                  id3_text_tag({{"TIT2", std::string("\x02\xD8\x3D\0!\xDC\x00", 7)}}),
                  Id3Title{"\xEF\xBF\xBD!\xEF\xBF\xBD", ""}},
        TitleCase{"Utf8FirstOfSeveralStrings",
                  id3_text_tag({{"TIT2", std::string("\x03One\0Two", 8)}, {"TPE1", "\x03X"}}),
                  Id3Title{"One", "X"}},
        TitleCase{"Version3FrameSizes", v23_tag("TIT2", "\x03" + kLong), Id3Title{kLong, ""}},
        TitleCase{"Version2Frames",
                  std::string("ID3\x02\x00\x00\x00\x00\x00\x0A", 10) +
                      std::string("TT2\x00\x00\x04\x03" "abc", 10),
                  Id3Title{"abc", ""}},
        TitleCase{"OtherFramesOnly", id3_text_tag({{"TALB", "\x03" "Album"}}), std::nullopt},
        TitleCase{"FrameLongerThanTheTag",
                  id3_text_tag({{"TIT2", "\x03Song"}}).substr(0, 20), std::nullopt},
        TitleCase{"UnknownVersion", with_version(id3_text_tag({{"TIT2", "\x03Song"}}), 5),
                  std::nullopt},
        TitleCase{"NotATag", std::string("ID4") + std::string(20, '\0'), std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio
