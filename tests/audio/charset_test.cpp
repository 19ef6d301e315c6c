// SPDX-License-Identifier: GPL-3.0-or-later
// A station's texts in the right script: short real titles, each made in
// its station's encoding here from UTF-8, come out as they were written,
// by the guess over all of that station's texts so far.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/charset_guess.h"
#include "tags/iconv_converter.h"
#include "tags/station_text.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;
using audio::Charset;

// text in the encoding iconv knows by that name.
std::string encoded(const std::string& utf8, const char* encoding) {
  audio::IconvConverter converter(encoding, "UTF-8");
  std::optional<std::string> bytes = converter.convert(utf8);
  EXPECT_TRUE(bytes) << "cannot make " << utf8 << " in " << encoding;
  return bytes.value_or("");
}

struct CharsetCase {
  const char* name;
  const char* encoding;  // iconv's name
  Charset expected;
  std::vector<std::string> titles;  // UTF-8, in the order the station sends them
};

void PrintTo(const CharsetCase& c, std::ostream* out) { *out << c.name; }

class StationCharset : public ::testing::TestWithParam<CharsetCase> {};

// One station per case. After each title, every title so far decodes as
// written: the first one alone is enough, and later ones do not unsettle
// it.
TEST_P(StationCharset, ShortTitlesDecodeAsWritten) {
  const CharsetCase& c = GetParam();
  audio::StationText station;
  std::vector<std::string> sent;
  for (const std::string& title : c.titles) {
    sent.push_back(encoded(title, c.encoding));
    station.learn(sent.back());
    SCOPED_TRACE(title);
    ASSERT_TRUE(station.charset());
    EXPECT_EQ(std::string(audio::charset_name(*station.charset())), audio::charset_name(c.expected));
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(station.decode(sent[i]), c.titles[i]);
    }
  }
}

const CharsetCase kCharsetCases[] = {
    {"Gbk", "GBK", Charset::Gb18030, {"你好世界音乐", "周杰伦 - 晴天", "王菲 - 红豆"}},
    {"Big5", "BIG5", Charset::Big5, {"周杰倫 - 晴天", "鄧麗君 - 月亮代表我的心"}},
    {"ShiftJis", "SHIFT_JIS", Charset::ShiftJis,
     {"宇多田ヒカル - First Love", "こんにちは", "米津玄師 - Lemon"}},
    {"EucJp", "EUC-JP", Charset::EucJp, {"こんにちは世界", "中島みゆき - 糸"}},
    {"EucKr", "EUC-KR", Charset::EucKr, {"사랑해요", "아이유 - 좋은 날"}},
    {"Windows1251", "CP1251", Charset::Windows1251,
     {"Кино - Группа крови", "Земфира - Хочешь?"}},
    {"Koi8R", "KOI8-R", Charset::Koi8R, {"Кино - Группа крови", "Любэ - Конь"}},
    {"Windows1252", "CP1252", Charset::Windows1252,
     {"Café del Mar - Ibiza", "Mylène Farmer - Désenchantée", "Björk – Jóga"}},
    {"Windows1250", "CP1250", Charset::Windows1250,
     {"Příliš žluťoučký kůň", "Łzy - Agnieszka"}},
    {"Windows1253", "CP1253", Charset::Windows1253, {"Καλημέρα κόσμε", "Σάκης Ρουβάς"}},
    {"Windows1254", "CP1254", Charset::Windows1254, {"Tarkan - Şımarık", "Sezen Aksu - Gülümse"}},
    {"Windows1256", "CP1256", Charset::Windows1256, {"أغنية عربية", "فيروز - نسم علينا الهوى"}},
};

INSTANTIATE_TEST_SUITE_P(Tags, StationCharset, ::testing::ValuesIn(kCharsetCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StationText, Utf8StaysUtf8AndEntitiesAreDecoded) {
  audio::StationText station;
  station.learn("Plain ASCII");
  station.learn("Ünïcødé 音乐");
  EXPECT_FALSE(station.charset()) << "UTF-8 says nothing of an encoding";
  EXPECT_EQ(station.generation(), 0u);
  EXPECT_EQ(station.decode("Ünïcødé 音乐"), "Ünïcødé 音乐");
  EXPECT_EQ(station.decode("Simon &amp; Garfunkel"), "Simon & Garfunkel");
  // After charset decoding: an entity for a character the station's
  // encoding does not have.
  station.learn(encoded("Кино", "CP1251"));
  EXPECT_EQ(station.decode(encoded("Кино &#8211; Звезда", "CP1251")), "Кино – Звезда");
}

TEST(StationText, ALaterTitleSettlesTheEncodingAndTheGenerationSaysSo) {
  // Two Hangul syllables alone read as plausible Chinese from GB2312's
  // common area; the station's next title shows it is Korean, and the
  // first is decoded anew.
  audio::StationText station;
  const std::string first = encoded("강남", "EUC-KR");
  station.learn(first);
  ASSERT_EQ(station.charset(), Charset::Gb18030);
  const uint64_t before = station.generation();
  EXPECT_NE(station.decode(first), "강남");
  station.learn(encoded("아이유 - 좋은 날", "EUC-KR"));
  EXPECT_EQ(station.charset(), Charset::EucKr);
  EXPECT_GT(station.generation(), before);
  EXPECT_EQ(station.decode(first), "강남");
}

TEST(StationText, BytesValidInNoCandidateStillReadAsLatin1) {
  audio::StationText station;
  // 0x81 is undefined in every Windows code page here, and the rest is no
  // valid multibyte text.
  const std::string odd = "\x81\x81\x81 \xff";
  station.learn(odd);
  EXPECT_FALSE(station.decode(odd).empty());
}

}  // namespace
}  // namespace tolvera::audio_tests
