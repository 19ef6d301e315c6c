// SPDX-License-Identifier: GPL-3.0-or-later
// All of a stream's texts in one call (TOLVERA_ChannelGetTexts): each
// reading is of one moment, even while songs change under a reader on
// another thread and in the text callback; it gives what each text read
// alone gives; it belongs to the caller until freed, also after the stream
// is gone; and it fails without writing where it must not.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/testing.h"
#include "api/tolvera.h"
#include "audio_test.h"
#include "tolvera/testing/icy_station.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

constexpr size_t kPull = 1024;

// One reading, copied out of the library's storage.
struct Texts {
  std::string title, artist, station, genre, station_url, stream_url;
  uint64_t title_byte = 0;
  bool operator==(const Texts&) const = default;
};

void PrintTo(const Texts& texts, std::ostream* out) {
  *out << "\"" << texts.title << "\" by \"" << texts.artist << "\" at " << texts.title_byte
       << " on \"" << texts.station << "\" (" << texts.genre << ", " << texts.station_url
       << ", " << texts.stream_url << ")";
}

std::optional<Texts> read_texts(HSTREAM stream) {
  TOLVERA_TEXTS texts{};
  texts.size = sizeof texts;
  if (!TOLVERA_ChannelGetTexts(stream, &texts)) return std::nullopt;
  Texts copy{texts.title,       texts.artist,     texts.station,
             texts.genre,       texts.station_url, texts.stream_url,
             static_cast<uint64_t>(texts.title_byte)};
  TOLVERA_TextsFree(&texts);
  return copy;
}

// The same texts, each read alone.
Texts read_each(HSTREAM stream) {
  return {text_of(stream, TOLVERA_TEXT_TITLE),
          text_of(stream, TOLVERA_TEXT_ARTIST),
          text_of(stream, TOLVERA_TEXT_STATION),
          text_of(stream, TOLVERA_TEXT_GENRE),
          text_of(stream, TOLVERA_TEXT_STATION_URL),
          text_of(stream, TOLVERA_TEXT_STREAM_URL),
          static_cast<uint64_t>(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_TITLE_BYTE))};
}

// Every reading of a text callback, which reads as the player does.
class CallbackReadings {
 public:
  static void proc(HSTREAM stream, void* user) {
    auto* readings = static_cast<CallbackReadings*>(user);
    std::optional<Texts> texts = read_texts(stream);
    std::lock_guard lock(readings->mutex_);
    if (texts) readings->readings_.push_back(*texts);
  }
  std::vector<Texts> readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Texts> readings_;
};

class TextSnapshotTest : public AudioTest {
 protected:
  // Plays the stream to its end a period at a time, as fast as it decodes,
  // calling between() after each period.
  void play_to_the_end(HSTREAM stream, const std::function<void()>& between = {}) {
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
    for (size_t pulled = 0; pulled < 60 * static_cast<size_t>(kRate); pulled += kPull) {
      ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 15s)) << "decoding fell behind";
      ASSERT_TRUE(capture->pull(kPull));
      if (between) between();
      if (TOLVERA_ChannelIsActive(stream) == TOLVERA_ACTIVE_STOPPED) return;
    }
    ADD_FAILURE() << "the stream did not end";
  }

  // An ICY station of kLive880 with a new song every `interval` bytes:
  // block k names "Song k" and, with it, its own StreamUrl; a block with
  // less than a quarter of a second of audio after it names none.
  HSTREAM open_many_songs(size_t interval) {
    const std::string audio = tt::read_fixture(kLive880);
    std::vector<std::string> blocks;
    for (size_t k = 1; k * interval + kLiveBytesPerSecond / 4 <= audio.size(); ++k)
      blocks.push_back("StreamTitle='Song " + std::to_string(k) +
                       "';StreamUrl='http://tolvera.example/" + std::to_string(k) + "';");
    tt::Reply reply = tt::Reply::ok(tt::with_icy_metadata(audio, interval, blocks));
    reply.framing = tt::Framing::Close;
    reply.headers = {"icy-metaint: " + std::to_string(interval), "icy-name: Radio Tolvera",
                     "icy-genre: Jazz", "icy-url: http://tolvera.example/"};
    server.set("/icy", reply);
    HSTREAM stream = open(server.url("/icy"));
    EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
    return stream;
  }
};

// Songs of a sixteenth of a second each, heard as fast as they
// decode, while a thread of the test and the text callback read all the
// time: every reading is one song's title with that song's own StreamUrl
// and title byte (a title's byte is the same in every reading of it, and
// grows from song to song), beside the station's unchanged texts.
TEST_F(TextSnapshotTest, EveryReadingIsOfOneMoment) {
  HSTREAM stream = open_many_songs(500);
  ASSERT_NE(stream, 0u);
  CallbackReadings callback;
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &CallbackReadings::proc, &callback));

  std::atomic<bool> done{false};
  std::vector<Texts> readings;  // each change the reader saw
  std::thread reader([&] {
    while (!done.load()) {
      std::optional<Texts> texts = read_texts(stream);
      if (!texts) {
        ADD_FAILURE() << "a reading failed: " << BASS_ErrorGetCode();
        return;
      }
      if (readings.empty() || readings.back() != *texts) readings.push_back(*texts);
    }
  });
  play_to_the_end(stream);
  done.store(true);
  reader.join();
  const std::optional<Texts> at_the_end = read_texts(stream);
  ASSERT_TRUE(at_the_end) << BASS_ErrorGetCode();
  EXPECT_TRUE(eventually([&] {
    const std::vector<Texts> called = callback.readings();
    return !called.empty() && called.back() == *at_the_end;
  })) << "the text callback did not read the last song";
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, nullptr, nullptr));

  std::vector<Texts> all = readings;
  const std::vector<Texts> called = callback.readings();
  all.insert(all.end(), called.begin(), called.end());
  std::map<std::string, uint64_t> byte_of_title;
  for (const Texts& texts : all) {
    SCOPED_TRACE(::testing::PrintToString(texts));
    EXPECT_EQ(texts.station, "Radio Tolvera");
    EXPECT_EQ(texts.genre, "Jazz");
    EXPECT_EQ(texts.station_url, "http://tolvera.example/");
    EXPECT_EQ(texts.artist, "");
    if (texts.title.empty()) {
      EXPECT_EQ(texts.stream_url, "") << "a song's address before the first song";
      EXPECT_EQ(texts.title_byte, 0u);
      continue;
    }
    ASSERT_EQ(texts.title.rfind("Song ", 0), 0u);
    EXPECT_EQ(texts.stream_url, "http://tolvera.example/" + texts.title.substr(5))
        << "another song's address";
    auto [known, added] = byte_of_title.emplace(texts.title, texts.title_byte);
    EXPECT_EQ(known->second, texts.title_byte) << "another song's title byte";
    if (HasFailure()) break;  // one mixed reading says it; the rest would repeat it
  }
  // In the order of the songs, the bytes grow.
  std::map<int, uint64_t> byte_of_song;
  for (const auto& [title, byte] : byte_of_title) byte_of_song[std::stoi(title.substr(5))] = byte;
  uint64_t last = 0;
  for (const auto& [song, byte] : byte_of_song) {
    EXPECT_LT(last, byte) << "Song " << song;
    last = byte;
  }
  EXPECT_GE(byte_of_song.size(), 3u) << "too few songs were read for the case to show anything";
}

// Read between two periods, while nothing changes, all at once gives what
// each read alone gives: of an ICY station (name, genre, page, each
// title's address) and of an Ogg chain (title, artist, the stream's own
// name). Read the first time before anything is heard.
enum class Source { Icy, OggChain };

struct SameCase {
  const char* name;
  Source source;
  std::vector<std::string> titles;  // every title heard, in order
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

class SameAsEachAlone : public TextSnapshotTest,
                        public ::testing::WithParamInterface<SameCase> {};

TEST_P(SameAsEachAlone, BetweenPeriods) {
  HSTREAM stream = 0;
  if (GetParam().source == Source::Icy) {
    stream = open_many_songs(20000);
  } else {
    serve("/chain.ogg", "chain_vorbis_tagged_3x1s.ogg");
    stream = open(server.url("/chain.ogg"));
  }
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  std::vector<std::string> titles;
  auto compare = [&] {
    const std::optional<Texts> texts = read_texts(stream);
    ASSERT_TRUE(texts) << BASS_ErrorGetCode();
    EXPECT_EQ(*texts, read_each(stream));
    if (!texts->title.empty() && (titles.empty() || titles.back() != texts->title))
      titles.push_back(texts->title);
  };
  compare();
  play_to_the_end(stream, compare);
  EXPECT_EQ(titles, GetParam().titles);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SameAsEachAlone,
    ::testing::Values(SameCase{"Icy", Source::Icy, {"Song 1", "Song 2", "Song 3"}},
                      SameCase{"OggChain", Source::OggChain,
                               {"First song", "Second song", "Third song"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The texts stay the caller's after the stream and the library are freed;
// freeing them empties the fields, and freeing again, or freeing what no
// call filled, does nothing.
TEST_F(TextSnapshotTest, ReadingsOutliveTheStreamUntilFreed) {
  serve("/chain.ogg", "chain_vorbis_tagged_3x1s.ogg");
  HSTREAM stream = open(server.url("/chain.ogg"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 5s));
  ASSERT_TRUE(capture->pull(kPull));
  TOLVERA_TEXTS texts{};
  texts.size = sizeof texts;
  ASSERT_TRUE(TOLVERA_ChannelGetTexts(stream, &texts)) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_StreamFree(stream));
  ASSERT_TRUE(BASS_Free());
  EXPECT_STREQ(texts.title, "First song");
  EXPECT_STREQ(texts.station, "Tolvera FM");
  EXPECT_STREQ(texts.genre, "");
  TOLVERA_TextsFree(&texts);
  EXPECT_EQ(texts.title, nullptr);
  EXPECT_EQ(texts.stream_url, nullptr);
  TOLVERA_TextsFree(&texts);
  TOLVERA_TextsFree(nullptr);
}

// Failures: a struct too small, or none, is not written at all; otherwise
// the texts are null, with nothing to free.
enum class Handle { Live, Unknown, LibraryFreed };

struct FailureCase {
  const char* name;
  Handle handle;
  bool with_struct;
  DWORD size;
  int error;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class GetTextsFailure : public TextSnapshotTest,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GetTextsFailure, SaysWhyAndWritesOnlyWhereItMay) {
  const FailureCase& c = GetParam();
  server.set("/live.mp3", paced_live_reply());
  HSTREAM stream = open(server.url("/live.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  if (c.handle == Handle::Unknown) stream += 1000;
  if (c.handle == Handle::LibraryFreed) {
    ASSERT_TRUE(BASS_Free());
  }

  static const char kUntouched[] = "untouched";
  TOLVERA_TEXTS texts{};
  texts.size = c.size;
  texts.title = kUntouched;
  texts.title_byte = 7;
  EXPECT_FALSE(TOLVERA_ChannelGetTexts(stream, c.with_struct ? &texts : nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  if (c.error == BASS_ERROR_PARAM) {
    EXPECT_EQ(texts.title, kUntouched);
    EXPECT_EQ(texts.title_byte, 7);
  } else {
    EXPECT_EQ(texts.title, nullptr);
    EXPECT_EQ(texts.title_byte, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetTextsFailure,
    ::testing::Values(
        FailureCase{"NoStruct", Handle::Live, false, sizeof(TOLVERA_TEXTS), BASS_ERROR_PARAM},
        FailureCase{"SizeUnset", Handle::Live, true, 0, BASS_ERROR_PARAM},
        FailureCase{"SizeShort", Handle::Live, true, sizeof(TOLVERA_TEXTS) - 1, BASS_ERROR_PARAM},
        FailureCase{"UnknownHandle", Handle::Unknown, true, sizeof(TOLVERA_TEXTS),
                    BASS_ERROR_HANDLE},
        FailureCase{"LibraryFreed", Handle::LibraryFreed, true, sizeof(TOLVERA_TEXTS),
                    BASS_ERROR_INIT}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
