// SPDX-License-Identifier: GPL-3.0-or-later
// The library's own operations (tolvera.h) on the capture sink, pulled by
// hand so that every frame the listener "hears" is the test's to give:
// texts that change when their song is heard, the text callback's thread
// and rules, pause and resume from the same sample (also once the
// time-shift buffer has filled), stop, and odd orders of calls.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/testing.h"
#include "audio_test.h"
#include "api/tolvera.h"
#include "tolvera/testing/bounded_call.h"
#include "tolvera/testing/fault_proxy.h"

namespace tolvera::audio_tests {
namespace {

constexpr const char* kTaggedChain = "chain_vorbis_tagged_3x1s.ogg";
constexpr const char* kUtf8Tagged = "tone740_48k_stereo_opus_utf8_tagged.opus";
constexpr size_t kPull = 1024;

std::string this_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Records every call of a text callback: the title it reads then, and the
// thread it runs on. A test may hold the calls (each waits in the callback
// until released), and may give the callback something to do.
class TextLog {
 public:
  static void proc(HSTREAM stream, void* user) {
    auto* log = static_cast<TextLog*>(user);
    log->in_flight_.fetch_add(1);
    if (log->closed_.load()) log->after_close_.fetch_add(1);
    std::string title = text_of(stream, TOLVERA_TEXT_TITLE);
    {
      std::unique_lock lock(log->mutex_);
      log->titles_.push_back(title);
      log->threads_.push_back(this_thread_name());
      log->changed_.notify_all();
      log->changed_.wait(lock, [&] { return !log->holding_; });
    }
    if (log->on_call) log->on_call(stream);
    log->in_flight_.fetch_sub(1);
  }

  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  std::vector<std::string> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  size_t calls() const { return titles().size(); }
  bool wait_for_calls(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return titles_.size() >= count; });
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  int in_flight() const { return in_flight_.load(); }
  // From now on every call counts as a fault.
  void close() { closed_.store(true); }
  int calls_after_close() const { return after_close_.load(); }

  std::function<void(HSTREAM)> on_call;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> titles_;
  std::vector<std::string> threads_;
  bool holding_ = false;
  std::atomic<int> in_flight_{0};
  std::atomic<bool> closed_{false};
  std::atomic<int> after_close_{0};
};

class NowPlayingTest : public AudioTest {
 protected:
  void TearDown() override {
    audio::testing::set_time_shift_bytes(0);
    audio::testing::set_reconnect_timing({});
    AudioTest::TearDown();
  }

  HSTREAM open_chain(DWORD flags = 0, DownloadLog* log = nullptr) {
    serve("/chain.ogg", kTaggedChain);
    HSTREAM stream = open(server.url("/chain.ogg"), flags, log);
    EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
    return stream;
  }

  // Pulls frames through the sink, a period at a time, each once decoded.
  void pull(size_t frames) {
    for (size_t pulled = 0; pulled < frames; pulled += kPull) {
      const size_t period = std::min(kPull, frames - pulled);
      ASSERT_TRUE(audio::testing::wait_until_decoded(period, 5s)) << "decoding fell behind";
      ASSERT_TRUE(capture->pull(period));
    }
  }
};

TEST_F(NowPlayingTest, TextsAreThoseOfTheSongHeardNow) {
  HSTREAM stream = open_chain();
  TextLog log;
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &TextLog::proc, &log));
  ASSERT_TRUE(wait_downloaded(stream));
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), "") << "a title before anything was heard";

  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  const char* songs[] = {"First song", "Second song", "Third song"};
  for (size_t song = 0; song < 3; ++song) {
    SCOPED_TRACE(songs[song]);
    // The song's first frame heard, then every frame up to the next song's
    // first, which is not heard yet.
    pull(1);
    ASSERT_TRUE(log.wait_for_calls(song + 1));
    EXPECT_EQ(log.titles().back(), songs[song]) << "the callback read another title";
    EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), songs[song]);
    pull(kRate - 1);
    EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), songs[song]) << "the next song's title early";
    EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD), (song + 1) * kRate)
        << "heard frames are the frames pulled";
  }
  // Freed while the log lives: no call comes once the free has returned,
  // and none that came before it may be missed.
  ASSERT_TRUE(BASS_StreamFree(stream));
  EXPECT_EQ(log.calls(), 3u) << "a call without a change";
  for (const std::string& thread : log.threads()) EXPECT_EQ(thread, "tolvera-text");
}

TEST_F(NowPlayingTest, StationAndArtistOfAnOggLink) {
  HSTREAM stream = open_chain();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(kPull);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_ARTIST), "Tolvera");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_STATION), "Tolvera FM");
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_GENRE), "") << "a text the stream does not carry";
}

// A text is cut where it does not fit, never inside a character, and its
// whole length is returned. "Añoranza — 東京" is 20 bytes: A, ñ (2), oranza,
// a space, — (3), a space, 東 (3), 京 (3).
TEST_F(NowPlayingTest, GetTextCutsAtACharacterAndGivesTheWholeLength) {
  serve("/utf8.opus", kUtf8Tagged);
  HSTREAM stream = open(server.url("/utf8.opus"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(kPull);
  struct Case {
    DWORD size;
    std::string copied;
  };
  const std::string whole = "Añoranza — 東京";
  const Case cases[] = {{1, ""},
                        {2, "A"},
                        {3, "A"},
                        {4, "Añ"},
                        {12, "Añoranza "},
                        {13, "Añoranza "},
                        {14, "Añoranza —"},
                        {20, "Añoranza — 東"},
                        {21, whole},
                        {64, whole}};
  for (const Case& test : cases) {
    SCOPED_TRACE("size " + std::to_string(test.size));
    std::string buffer(80, '#');
    EXPECT_EQ(TOLVERA_ChannelGetText(stream, TOLVERA_TEXT_TITLE, buffer.data(), test.size), 20);
    EXPECT_EQ(std::string(buffer.c_str()), test.copied);
    EXPECT_EQ(buffer[test.size], '#') << "written past the buffer";
  }
  EXPECT_EQ(TOLVERA_ChannelGetText(stream, TOLVERA_TEXT_ARTIST, nullptr, 0), 6) << "Björk";

  struct Failure {
    HSTREAM handle;
    DWORD which;
    bool null_buffer;
    DWORD size;
    int error;
  };
  const Failure failures[] = {{stream, TOLVERA_TEXT_PLAYLIST_NAME + 1, false, 8, BASS_ERROR_OPTION},
                              {stream, TOLVERA_TEXT_TITLE, true, 8, BASS_ERROR_PARAM},
                              {stream + 1000, TOLVERA_TEXT_TITLE, false, 8, BASS_ERROR_HANDLE}};
  for (const Failure& test : failures) {
    SCOPED_TRACE("error " + std::to_string(test.error));
    char buffer[8] = "intact";
    EXPECT_EQ(TOLVERA_ChannelGetText(test.handle, test.which,
                                     test.null_buffer ? nullptr : buffer, test.size),
              -1);
    EXPECT_EQ(BASS_ErrorGetCode(), test.error);
    EXPECT_STREQ(buffer, "intact");
  }
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, 7), QW_ERROR);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_OPTION);
  BASS_Free();
  EXPECT_EQ(TOLVERA_ChannelGetText(stream, TOLVERA_TEXT_TITLE, nullptr, 0), -1);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

// The ways a text callback is ended, each of which must leave no call of it
// running once it returns.
enum class Ending { StreamFree, NullCallback, OtherCallback, LibraryFree };

struct EndingCase {
  const char* name;
  Ending how;
};

class TextCallbackEnding : public NowPlayingTest,
                           public ::testing::WithParamInterface<EndingCase> {
 protected:
  // Ends stream's callback as the case says; other takes over for
  // OtherCallback.
  void end(HSTREAM stream) {
    switch (GetParam().how) {
      case Ending::StreamFree:
        EXPECT_TRUE(BASS_StreamFree(stream)) << BASS_ErrorGetCode();
        break;
      case Ending::NullCallback:
        EXPECT_TRUE(TOLVERA_ChannelSetTextProc(stream, nullptr, nullptr)) << BASS_ErrorGetCode();
        break;
      case Ending::OtherCallback:
        EXPECT_TRUE(TOLVERA_ChannelSetTextProc(stream, &TextLog::proc, &other)) << BASS_ErrorGetCode();
        break;
      case Ending::LibraryFree:
        EXPECT_TRUE(BASS_Free()) << BASS_ErrorGetCode();
        break;
    }
  }
  bool stream_lives() const {
    return GetParam().how == Ending::NullCallback || GetParam().how == Ending::OtherCallback;
  }
  // After the end: the other songs are heard where the stream lives on, and
  // only the other callback (if any) hears of them.
  // Song by song: the hand-pulled sink runs ahead of real time, and the
  // notifier, which times titles by the clock, would otherwise find both
  // songs heard at once and tell of the last. Reading the title (as a
  // player's window does) makes it look at once.
  void expect_no_call_after_the_end(HSTREAM stream) {
    if (stream_lives()) {
      for (size_t song = 1; song < 3; ++song) {
        pull(kRate);
        EXPECT_EQ(text_of(stream, TOLVERA_TEXT_TITLE), song == 1 ? "Second song" : "Third song");
        if (GetParam().how == Ending::OtherCallback) {
          EXPECT_TRUE(other.wait_for_calls(song)) << "the new callback was not called";
        }
      }
    }
    if (GetParam().how == Ending::OtherCallback) {
      EXPECT_EQ(other.titles(), (std::vector<std::string>{"Second song", "Third song"}));
    }
    EXPECT_EQ(log.calls_after_close(), 0) << "the old callback was called after its end";
  }

  TextLog log;
  TextLog other;
};

TEST_P(TextCallbackEnding, WaitsForARunningCallFromAnotherThread) {
  HSTREAM stream = open_chain();
  log.hold();
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &TextLog::proc, &log));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(1);
  ASSERT_TRUE(log.wait_for_calls(1));
  {
    tt::BoundedCall ending("ending the text callback", [&] { end(stream); });
    EXPECT_FALSE(ending.wait_for(200ms)) << "returned while a call of the callback ran";
    log.release();
    ASSERT_TRUE(ending.wait_for(10s));
    EXPECT_EQ(log.in_flight(), 0) << "returned while a call of the callback ran";
    log.close();
  }
  expect_no_call_after_the_end(stream);
}

TEST_P(TextCallbackEnding, WorksFromInsideTheCallback) {
  HSTREAM stream = open_chain();
  std::atomic<bool> ended{false};
  log.on_call = [&](HSTREAM called) {
    if (ended.exchange(true)) return;
    end(called);
    log.close();
  };
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &TextLog::proc, &log));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(1);
  ASSERT_TRUE(log.wait_for_calls(1));
  ASSERT_TRUE(eventually([&] { return ended.load() && log.in_flight() == 0; }))
      << "the callback did not return";
  expect_no_call_after_the_end(stream);
}

INSTANTIATE_TEST_SUITE_P(Ways, TextCallbackEnding,
                         ::testing::Values(EndingCase{"StreamFree", Ending::StreamFree},
                                           EndingCase{"NullCallback", Ending::NullCallback},
                                           EndingCase{"OtherCallback", Ending::OtherCallback},
                                           EndingCase{"LibraryFree", Ending::LibraryFree}),
                         [](const auto& test) { return std::string(test.param.name); });

// Pausing keeps what was not heard: the stream's sound around a pause,
// joined, is the sound of the same stream played straight through, sample
// for sample.
class PauseTest : public NowPlayingTest {
 protected:
  // The stream's sound over `frames` frames pulled straight through.
  std::vector<float> straight(const std::string& url, size_t frames) {
    HSTREAM stream = open(url);
    EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
    const size_t from = capture->frames_rendered();
    pull(frames);
    BASS_StreamFree(stream);
    return capture->samples_since(from);
  }
  std::vector<float> pulled_since(size_t from) const { return capture->samples_since(from); }
};

bool silent(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; });
}

TEST_F(PauseTest, PlayResumesFromTheFirstSampleNotHeard) {
  serve("/tone.mp3", kTone440);
  const std::string url = server.url("/tone.mp3");
  const size_t before = kRate / 2 + 77;  // not on a period's edge
  const size_t after = kRate;
  const std::vector<float> reference = straight(url, before + after);

  HSTREAM stream = open(url);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  size_t from = capture->frames_rendered();
  pull(before);
  std::vector<float> heard = pulled_since(from);
  ASSERT_TRUE(TOLVERA_ChannelPause(stream));
  ASSERT_TRUE(TOLVERA_ChannelPause(stream)) << "pausing a paused stream";
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_PAUSED});
  from = capture->frames_rendered();
  pull(kRate / 4);
  EXPECT_TRUE(silent(pulled_since(from))) << "a paused stream was heard";
  EXPECT_EQ(TOLVERA_ChannelGetPosition(stream, TOLVERA_POS_HEARD), before)
      << "the heard position moved while paused";

  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_PLAYING});
  from = capture->frames_rendered();
  pull(after);
  const std::vector<float> rest = pulled_since(from);
  heard.insert(heard.end(), rest.begin(), rest.end());
  ASSERT_EQ(heard.size(), reference.size());
  EXPECT_TRUE(heard == reference) << "the sound around the pause is not the stream's own";
}

// Paused, a live stream downloads on into the time-shift buffer (made
// small here) and then waits; resumed, it goes on from the sample after
// the last one heard, and the bytes kept meanwhile play in order.
TEST_F(PauseTest, ResumesFromTheSameSampleAfterTheTimeShiftBufferFilled) {
  constexpr size_t kTimeShift = 256 * 1024;
  audio::testing::set_time_shift_bytes(kTimeShift);
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.loop = true;
  reply.framing = tt::Framing::Close;
  server.set("/live.mp3", reply);
  const std::string url = server.url("/live.mp3");
  const size_t before = kRate / 2 + 77;
  const size_t after = 2 * kRate;
  const std::vector<float> reference = straight(url, before + after);

  HSTREAM stream = open(url);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  size_t from = capture->frames_rendered();
  pull(before);
  std::vector<float> heard = pulled_since(from);
  const size_t playing_fill = audio::testing::download_buffer_fill(stream);
  ASSERT_TRUE(TOLVERA_ChannelPause(stream));
  EXPECT_TRUE(eventually([&] {
    return audio::testing::download_buffer_fill(stream) >
           static_cast<size_t>(kTimeShift - 16 * 1024);
  })) << "the download did not go on into the time-shift buffer (it held "
      << playing_fill << " bytes playing)";
  EXPECT_LE(audio::testing::download_buffer_fill(stream), static_cast<size_t>(kTimeShift));
  EXPECT_TRUE(server_stops_sending(300ms)) << "the download did not wait at the bound";

  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  from = capture->frames_rendered();
  pull(after);
  const std::vector<float> rest = pulled_since(from);
  heard.insert(heard.end(), rest.begin(), rest.end());
  ASSERT_EQ(heard.size(), reference.size());
  EXPECT_TRUE(heard == reference) << "the sound around the pause is not the stream's own";
}

// A station that drops a paused listener: once play resumes, what was kept
// plays, and the stream reconnects as after any drop and plays on live.
TEST_F(PauseTest, ResumedAfterTheStationDroppedItJoinsTheStationAgain) {
  constexpr size_t kTimeShift = 64 * 1024;  // 8 s at 64 kbit/s
  audio::testing::set_time_shift_bytes(kTimeShift);
  audio::testing::set_reconnect_timing({.first_delay = 100ms});
  // Paced, so that little more than the bound is on its way when the
  // station drops the listener: what the sockets hold would play first.
  server.set("/live.mp3", paced_live_reply());
  tt::FaultProxy proxy(server.port());
  HSTREAM stream = open(proxy.url("/live.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(kPull);
  ASSERT_TRUE(TOLVERA_ChannelPause(stream));
  ASSERT_TRUE(eventually([&] {
    return audio::testing::download_buffer_fill(stream) >
           static_cast<size_t>(kTimeShift - 16 * 1024);
  })) << "the download did not go on into the time-shift buffer";
  proxy.cut();

  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  // The kept 8 s and the decoded audio ahead, then as much again live.
  pull(20 * kRate);
  EXPECT_GE(server.request_count(), 2u) << "the stream did not reconnect";
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_PLAYING});
  const size_t from = capture->frames_rendered();
  pull(kRate);
  // The 880 Hz tone at no less than half its power (the fixture's loop
  // seam, a moment of silence, may fall in the second).
  const std::vector<float> left = tt::channel_of(capture->samples_since(from), 2, 0);
  EXPECT_GT(tt::goertzel_power(left, kRate, 880), 0.5 * 0.5 / 4 / 2)
      << "the station is not heard after the reconnect";
}

TEST_F(NowPlayingTest, StopEndsTheDownloadAndKeepsTextsAndPositions) {
  DownloadLog& log = new_log();
  server.set("/live.mp3", paced_live_reply());
  HSTREAM live = open(server.url("/live.mp3"), 0, &log);
  ASSERT_NE(live, 0u) << BASS_ErrorGetCode();
  HSTREAM chain = open_chain();
  ASSERT_TRUE(BASS_ChannelPlay(live, FALSE));
  ASSERT_TRUE(BASS_ChannelPlay(chain, FALSE));
  pull(kRate + kPull);

  ASSERT_TRUE(TOLVERA_ChannelStop(live));
  EXPECT_TRUE(log.wait_for_end(5s)) << "the download callback got no final call";
  EXPECT_TRUE(log.ended_last());
  ASSERT_TRUE(TOLVERA_ChannelStop(chain));
  EXPECT_EQ(text_of(chain, TOLVERA_TEXT_TITLE), "Second song");
  EXPECT_EQ(TOLVERA_ChannelGetPosition(chain, TOLVERA_POS_HEARD), kRate + kPull);
  const size_t from = capture->frames_rendered();
  pull(kPull);
  EXPECT_TRUE(silent(capture->samples_since(from))) << "a stopped stream was heard";
  for (HSTREAM stream : {live, chain}) {
    EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_STOPPED});
  }
}

TEST_F(NowPlayingTest, StopFreesAnAutoFreeStreamAfterItsFinalCall) {
  DownloadLog& log = new_log();
  server.set("/live.mp3", paced_live_reply());
  HSTREAM stream = open(server.url("/live.mp3"), BASS_STREAM_AUTOFREE, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(kPull);
  ASSERT_TRUE(TOLVERA_ChannelStop(stream));
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_STOPPED});
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << "an auto-free stream outlived its stop";
  EXPECT_TRUE(log.wait_for_end(5s)) << "the download callback got no final call";
  EXPECT_TRUE(log.ended_last());
}

// A stream that has played all it had decoded, its station sending no
// faster than it plays, is stalled until more has been decoded.
TEST_F(NowPlayingTest, StalledWhileItsDecodedAudioHasRunOut) {
  tt::Reply reply = paced_live_reply();
  reply.bytes_per_second = kLiveBytesPerSecond;
  server.set("/live.mp3", reply);
  HSTREAM stream = open(server.url("/live.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull(kPull);
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_PLAYING});
  // A second at each pull, far faster than the station sends: once the
  // download buffer and the decoded audio are used up, the output finds
  // nothing.
  EXPECT_TRUE(eventually([&] {
    return capture->pull(kRate) && TOLVERA_ChannelIsActive(stream) == TOLVERA_ACTIVE_STALLED;
  })) << "never stalled";
  EXPECT_TRUE(audio::testing::wait_until_decoded(kPull, 5s));
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), DWORD{TOLVERA_ACTIVE_PLAYING});
}

// Calls in orders a player may make them, on a live stream: each step's
// result and error, and the state after it.
enum class Call { Play, Pause, Stop, Free };

struct Step {
  Call call;
  bool succeeds;
  int error;     // BASS_OK, or the code of the failure
  DWORD state;   // TOLVERA_ChannelIsActive afterwards
};

struct OrderCase {
  const char* name;
  std::vector<Step> steps;
};

class CallOrder : public NowPlayingTest, public ::testing::WithParamInterface<OrderCase> {};

constexpr DWORD kStopped = TOLVERA_ACTIVE_STOPPED;
constexpr DWORD kPlaying = TOLVERA_ACTIVE_PLAYING;
constexpr DWORD kPaused = TOLVERA_ACTIVE_PAUSED;

TEST_P(CallOrder, GivesEachStepItsResult) {
  server.set("/live.mp3", paced_live_reply());
  HSTREAM stream = open(server.url("/live.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(TOLVERA_ChannelIsActive(stream), kStopped) << "before the first play";
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    BOOL result = FALSE;
    switch (step.call) {
      case Call::Play: result = BASS_ChannelPlay(stream, FALSE); break;
      case Call::Pause: result = TOLVERA_ChannelPause(stream); break;
      case Call::Stop: result = TOLVERA_ChannelStop(stream); break;
      case Call::Free: result = BASS_StreamFree(stream); break;
    }
    EXPECT_EQ(result != FALSE, step.succeeds);
    EXPECT_EQ(BASS_ErrorGetCode(), step.error);
    // A stream that has just started playing may not have decoded its
    // first period yet, and counts as stalled until it has.
    ASSERT_TRUE(audio::testing::wait_until_decoded(kPull, 5s));
    EXPECT_EQ(TOLVERA_ChannelIsActive(stream), step.state);
    pull(kPull);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CallOrder,
    ::testing::Values(
        OrderCase{"PauseBeforePlay",
                  {{Call::Pause, true, BASS_OK, kStopped}, {Call::Play, true, BASS_OK, kPlaying}}},
        OrderCase{"PlayWhilePlaying",
                  {{Call::Play, true, BASS_OK, kPlaying}, {Call::Play, true, BASS_OK, kPlaying}}},
        OrderCase{"PauseTwiceThenPlay",
                  {{Call::Play, true, BASS_OK, kPlaying},
                   {Call::Pause, true, BASS_OK, kPaused},
                   {Call::Pause, true, BASS_OK, kPaused},
                   {Call::Play, true, BASS_OK, kPlaying}}},
        OrderCase{"StopBeforePlay",
                  {{Call::Stop, true, BASS_OK, kStopped},
                   {Call::Play, false, BASS_ERROR_ENDED, kStopped}}},
        OrderCase{"PauseAndStopAfterStop",
                  {{Call::Play, true, BASS_OK, kPlaying},
                   {Call::Stop, true, BASS_OK, kStopped},
                   {Call::Pause, true, BASS_OK, kStopped},
                   {Call::Stop, true, BASS_OK, kStopped},
                   {Call::Play, false, BASS_ERROR_ENDED, kStopped}}},
        OrderCase{"StopWhilePaused",
                  {{Call::Play, true, BASS_OK, kPlaying},
                   {Call::Pause, true, BASS_OK, kPaused},
                   {Call::Stop, true, BASS_OK, kStopped},
                   {Call::Play, false, BASS_ERROR_ENDED, kStopped}}},
        OrderCase{"AnythingAfterFree",
                  {{Call::Play, true, BASS_OK, kPlaying},
                   {Call::Free, true, BASS_OK, kStopped},
                   {Call::Pause, false, BASS_ERROR_HANDLE, kStopped},
                   {Call::Stop, false, BASS_ERROR_HANDLE, kStopped},
                   {Call::Play, false, BASS_ERROR_HANDLE, kStopped}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
