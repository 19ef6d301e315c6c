// SPDX-License-Identifier: GPL-3.0-or-later
// A station's texts through a whole ICY stream, read as the library's user
// reads them: the station's name, genre and web page from its response
// head as soon as the stream is made, each title's StreamUrl with its
// song, all in the station's encoding; and an encoding settled by a title
// downloaded later shows at once: the title heard now is decoded anew and
// the text callback says so while the settling title is still seconds from
// being heard (not decoded yet), not when the next title is decoded or
// heard.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/testing.h"
#include "audio_test.h"
#include "tags/iconv_converter.h"
#include "api/tolvera.h"
#include "tolvera/testing/fault_proxy.h"
#include "tolvera/testing/icy_station.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

constexpr size_t kPull = 1024;

std::string encoded(const std::string& utf8, const char* encoding) {
  audio::IconvConverter converter(encoding, "UTF-8");
  std::optional<std::string> bytes = converter.convert(utf8);
  EXPECT_TRUE(bytes) << "cannot make " << utf8 << " in " << encoding;
  return bytes.value_or("");
}

// The title each call of the text callback read.
class TitleCalls {
 public:
  static void proc(HSTREAM stream, void* user) {
    auto* calls = static_cast<TitleCalls*>(user);
    std::string title = text_of(stream, TOLVERA_TEXT_TITLE);
    std::lock_guard lock(calls->mutex_);
    calls->titles_.push_back(std::move(title));
    calls->changed_.notify_all();
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  bool wait_for(const std::string& title, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return !titles_.empty() && titles_.back() == title;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> titles_;
};

class StationTextsTest : public AudioTest {
 protected:
  // Pulls a period at a time until the title heard is `title` (given back
  // as read, "" when it never came).
  std::string pull_until_title(HSTREAM stream, const std::string& title) {
    for (size_t pulled = 0; pulled < 10 * static_cast<size_t>(kRate); pulled += kPull) {
      if (!audio::testing::wait_until_decoded(kPull, 10s) || !capture->pull(kPull)) break;
      std::string heard = text_of(stream, TOLVERA_TEXT_TITLE);
      if (heard == title) return heard;
    }
    return "";
  }
};

// The body: kLive880's whole intervals of audio with a block after each;
// texts[k] (if any) in the block after k + 1 intervals.
std::string station_body(size_t interval, const std::vector<std::string>& texts) {
  const std::string audio = tt::read_fixture(kLive880);
  return tt::with_icy_metadata(std::string_view(audio).substr(0, audio.size() / interval * interval),
                               interval, texts);
}

TEST_F(StationTextsTest, StationTextsAndEachTitlesStreamUrlReadAsSent) {
  const std::string song = "Кино - Группа крови";
  tt::Reply reply = tt::Reply::ok(station_body(
      4000, {"StreamTitle='" + encoded(song, "CP1251") + "';StreamUrl='http://tolvera.example/kino';",
             "", "StreamTitle='Second';"}));
  reply.framing = tt::Framing::Close;
  reply.headers = {"icy-metaint: 4000", "icy-name: " + encoded("Русское Радио", "CP1251"),
                   "icy-genre: Rock &amp; Pop", "icy-url: http://tolvera.example/"};
  server.set("/icy", reply);
  HSTREAM stream = open(server.url("/icy"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();

  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STATION), "Русское Радио");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_GENRE), "Rock & Pop");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STATION_URL), "http://tolvera.example/");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), "");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STREAM_URL), "") << "a title's address before it";

  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_EQ(pull_until_title(stream, song), song);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STREAM_URL), "http://tolvera.example/kino");
  // A title without one has none: the address was the last song's.
  ASSERT_EQ(pull_until_title(stream, "Second"), "Second");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STREAM_URL), "");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STATION), "Русское Радио");
}

TEST_F(StationTextsTest, ALaterTitleThatSettlesItShowsTheTitleHeardNowAnew) {
  // Two Hangul syllables alone read as Chinese; the station's next title
  // shows it is Korean. Blocks every half second of audio: the first title
  // at the first, the next one three seconds in, beyond what is decoded
  // ahead of the listener.
  constexpr size_t kInterval = 4000;
  tt::Reply reply = tt::Reply::ok(station_body(
      kInterval, {"StreamTitle='" + encoded("강남", "EUC-KR") + "';", "", "", "", "",
                  "StreamTitle='" + encoded("아이유 - 좋은 날", "EUC-KR") + "';"}));
  reply.framing = tt::Framing::Close;
  reply.headers = {"icy-metaint: " + std::to_string(kInterval)};
  server.set("/icy", reply);
  // The first connection brings about two and a half seconds of audio
  // (more than playback waits for) and then holds, until the test cuts
  // it; the reconnect brings the rest.
  tt::FaultProxy proxy(server.port());
  proxy.meet_new({.relay_bytes = 5 * kInterval});
  HSTREAM stream = open(proxy.url("/icy"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  TitleCalls calls;
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &TitleCalls::proc, &calls));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

  // Heard up to the first title's song.
  std::string first;
  for (size_t pulled = 0; first.empty() && pulled < 2 * static_cast<size_t>(kRate);
       pulled += kPull) {
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 10s)) << "decoding fell behind";
    ASSERT_TRUE(capture->pull(kPull));
    first = text_of(stream, TOLVERA_TEXT_TITLE);
  }
  ASSERT_FALSE(first.empty()) << "the first title was not heard";
  ASSERT_NE(first, "강남") << "settled by the first title alone: the case shows nothing";
  ASSERT_TRUE(calls.wait_for(first, 10s));
  const uint64_t title_byte = TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_TITLE_BYTE);

  proxy.meet_new({});
  proxy.cut();
  // Nothing more is pulled: only the download moves on.
  EXPECT_TRUE(calls.wait_for("강남", 20s)) << ::testing::PrintToString(calls.titles());
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), "강남");
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_TITLE_BYTE), title_byte)
      << "the settling title was heard";
}

}  // namespace
}  // namespace tolvera::audio_tests
