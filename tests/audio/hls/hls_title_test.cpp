// SPDX-License-Identifier: GPL-3.0-or-later
// HLS titles through the library: the ID3 tags each segment format
// carries become the texts the listener sees when their audio is heard,
// whatever the ID3 text encoding, and a title the station repeats in the
// next segment is not a new one.
#include <atomic>
#include <mutex>
#include <string>

#include "../audio_test.h"
#include "hls_station.h"
#include "api/tolvera.h"

namespace tolvera::audio_tests {
namespace {

// An ID3 text frame's body in each of its encodings.
std::string latin1(const std::string& bytes) { return std::string(1, '\0') + bytes; }
std::string utf8(const std::string& text) { return "\x03" + text; }
std::string utf16(const std::u16string& text, bool with_little_endian_bom) {
  std::string out = with_little_endian_bom ? std::string("\x01\xFF\xFE", 3) : "\x02";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    if (with_little_endian_bom) {
      out += low;
      out += high;
    } else {
      out += high;
      out += low;
    }
  }
  return out;
}

struct TitleCase {
  const char* name;
  const char* set;
  std::string first_title;   // each an encoded frame body
  std::string first_artist;
  std::string second_title;
  // What the listener sees.
  const char* first_title_text;
  const char* first_artist_text;
  const char* second_title_text;
};

class HlsTitle : public AudioTest, public ::testing::WithParamInterface<TitleCase> {
 protected:
  // What the text callback saw: how often it came, and the title it could
  // read at its last call.
  struct Calls {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::string last_title;
  };
  static void count_call(HSTREAM stream, void* user) {
    auto* calls = static_cast<Calls*>(user);
    std::string title = text_of(stream, TOLVERA_TEXT_TITLE);
    std::lock_guard lock(calls->mutex);
    calls->last_title = std::move(title);
    calls->count.fetch_add(1);
  }
  static std::string last_title(Calls& calls) {
    std::lock_guard lock(calls.mutex);
    return calls.last_title;
  }
};

// Segments 0 and 1 carry the first song, segment 2 the second: its title
// is seen once its audio, about two seconds in, is heard, and not before.
TEST_P(HlsTitle, ReachesTheListenerWhenHeard) {
  const TitleCase& test = GetParam();
  HlsStation station(server, "/titles/index.m3u8");
  const std::string first = id3_text_tag({{"TIT2", test.first_title}, {"TPE1", test.first_artist}});
  station.append({test.set, 0, false, false, first});
  station.append({test.set, 1, false, false, first});
  station.append({test.set, 2, false, false, id3_text_tag({{"TIT2", test.second_title}})});
  station.finish();
  HSTREAM stream = open(station.url());
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  Calls calls;
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &HlsTitle::count_call, &calls));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull_seconds(0.3);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), test.first_title_text);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_ARTIST), test.first_artist_text);
  pull_seconds(1.4);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), test.first_title_text)
      << "the second song's title before its audio";
  pull_seconds(0.8);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), test.second_title_text);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_ARTIST), "") << "the second song names no artist";
  // A callback late on a loaded machine may find both songs' changes at
  // once; it is never left without one for the second.
  EXPECT_TRUE(eventually([&] { return last_title(calls) == test.second_title_text; }, 20s))
      << "no callback for the second song";
  pull_seconds(0.5);
  EXPECT_LE(calls.count.load(), 2) << "the repeated title was taken for a new one";
  EXPECT_GE(calls.count.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HlsTitle,
    ::testing::Values(
        TitleCase{"PackedAudioUtf16WithBom", kPackedAac, utf16(u"Canci\u00F3n", true),
                  utf16(u"\u00D1and\u00FA", true), utf16(u"Otra", true), "Canci\xC3\xB3n",
                  "\xC3\x91" "and\xC3\xBA", "Otra"},
        TitleCase{"MpegTsLatin1", kTsAac44k1, latin1("Caf\xE9"), latin1("Se\xF1or"),
                  latin1("Mar"), "Caf\xC3\xA9", "Se\xC3\xB1or", "Mar"},
        TitleCase{"Fmp4Utf8AndUtf16Be", kFmp4Aac, utf8("\xE6\x9D\xB1\xE4\xBA\xAC"),
                  utf16(u"Zo\u00EB", false), utf8("Dos"), "\xE6\x9D\xB1\xE4\xBA\xAC",
                  "Zo\xC3\xAB", "Dos"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
