// SPDX-License-Identifier: GPL-3.0-or-later
// Freeing streams and the library: prompt wherever the download is, no
// callback afterwards, and handles that never come back.
#include <set>

#include "audio_test.h"

namespace tolvera::audio_tests {
namespace {

// Checks that freeing a stream or the whole library returns promptly, ends the download and its
// callbacks, and leaves the handle dead. Most tests open a stream from the local test server with
// a DownloadLog attached, bring the download to a chosen state, free, and then watch for late
// callbacks. The order after a free matters: the log is marked closed first, then the downloads
// are waited out, and only then are the late calls counted. Tests that free from inside a callback
// count calls instead, since the callback itself sets the moment of the free.
class Free : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
};

TEST_F(Free, BadHandlesGiveHandle) {
  serve("/x.mp3", kTone440);
  HSTREAM stream = open(server.url("/x.mp3"));
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_StreamFree(stream));
  // A successful call leaves BASS_OK, so the error read in the loop below comes from the bad
  // handle and not from earlier.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // No handle at all, one already freed, one not yet given out, and one with all bits set.
  for (HSTREAM bad : {HSTREAM{0}, stream, stream + 1, HSTREAM{0xFFFFFFFF}}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(BASS_StreamFree(bad));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
}

// Where the server leaves the download hanging when the stream is freed.
struct StallCase {
  const char* name;
  bool live;          // endless, paced stream instead of a file
  bool playing;
};

// Adds the stall case as a parameter and keeps the capture options of Free.
class FreeWhileStalled : public Free, public ::testing::WithParamInterface<StallCase> {};

TEST_P(FreeWhileStalled, ReturnsPromptlyClosesAndNeverCallsBackAgain) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(GetParam().live ? kLive880 : kTone440));
  if (GetParam().live) {
    reply.loop = true;
    reply.bytes_per_second = kLiveBytesPerSecond;
    // Three seconds' worth goes out at once, and only what follows is paced.
    reply.burst = 3 * kLiveBytesPerSecond;
  } else {
    reply.stall_after = 20000;  // until the client goes away
  }
  server.set("/x.mp3", reply);
  // 30 seconds is longer than the waits in this test, so it is the free that ends the stalled
  // download and not the network timeout.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 30000));
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/x.mp3"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  if (GetParam().playing) {
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  }
  // The file's server stalls after 20000 bytes; the live one goes on at its
  // pace once the burst is through. Either way the download now waits for
  // the server.
  const size_t waiting_at = GetParam().live ? reply.burst + kLiveBytesPerSecond / 4 : 20000;
  // For the live stream this is 3.25 seconds' worth, the burst of 3 and a quarter second at the
  // pace, so reaching it shows that the burst is through.
  ASSERT_TRUE(log.wait_for_bytes(waiting_at, 5s));

  auto start = Clock::now();
  EXPECT_TRUE(BASS_StreamFree(stream));
  auto took = Clock::now() - start;
  // Calls from here on count as late. This must come after the free has returned, as calls before
  // that are allowed.
  log.closed();
  EXPECT_LT(took, kPrompt);
  EXPECT_TRUE(server.wait_until_idle(2s)) << "the connection stayed open";
  // The count below means something only once no download is left that could still call.
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
  // The first free used up the handle, so a second one must fail.
  EXPECT_FALSE(BASS_StreamFree(stream));
}

INSTANTIATE_TEST_SUITE_P(Free, FreeWhileStalled,
                         ::testing::Values(StallCase{"StalledFile", false, false},
                                           StallCase{"StalledFilePlaying", false, true},
                                           StallCase{"LiveStreamPlaying", true, true},
                                           StallCase{"LiveStreamWaitingForRoom", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Free, LibraryFreeEndsEveryStreamAndItsCallbacks) {
  server.set("/live", paced_live_reply());
  std::vector<HSTREAM> streams;
  std::vector<DownloadLog*> logs;
  for (int i = 0; i < 3; ++i) {
    DownloadLog& log = new_log();
    HSTREAM stream = open(server.url("/live"), 0, &log);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    streams.push_back(stream);
    logs.push_back(&log);
  }
  // Every stream is downloading and calling back.
  for (auto* log : logs) ASSERT_TRUE(log->wait_for_bytes(kLiveBytesPerSecond, 5s));
  auto start = Clock::now();
  ASSERT_TRUE(BASS_Free());
  EXPECT_LT(Clock::now() - start, kPrompt);
  for (auto* log : logs) log->closed();
  EXPECT_FALSE(capture->is_open());
  EXPECT_TRUE(server.wait_until_idle(2s));
  wait_until_downloads_ended();
  for (auto* log : logs) EXPECT_EQ(log->calls_after_close(), 0);

  // After Init again, the old handles name nothing.
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  // The library has to be up again for this check: while it is down, calls fail with
  // BASS_ERROR_INIT, which would say nothing about the handles.
  for (HSTREAM old : streams) {
    EXPECT_FALSE(BASS_StreamFree(old));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
}

// Freeing while the callback is in the middle of a call waits for it.
class FreeDuringCallback : public Free, public ::testing::WithParamInterface<bool> {};

TEST_P(FreeDuringCallback, ReturnsOnlyAfterTheRunningCallHasEnded) {
  const bool whole_library = GetParam();
  server.set("/live", paced_live_reply());
  DownloadLog& log = new_log();
  std::atomic<bool> slow{false};
  std::atomic<int> in_call{0};
  log.on_data = [&](DWORD) {
    // Calls stay quick until the stream is open and playing, so the sleep holds up neither of
    // those.
    if (!slow.load()) return;
    in_call.store(1);
    std::this_thread::sleep_for(300ms);  // a slow callback, on purpose
  };
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  slow.store(true);
  // Once the flag is seen, a call has just begun its 300 ms sleep, and the free below starts while
  // it is still inside.
  ASSERT_TRUE(eventually([&] { return in_call.load() == 1; }, 5s));
  EXPECT_TRUE(whole_library ? BASS_Free() : BASS_StreamFree(stream));
  log.closed();
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0) << "a call was still running";
}

INSTANTIATE_TEST_SUITE_P(Free, FreeDuringCallback, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Library" : "Stream"; });

TEST_F(Free, HandlesAreNeverReused) {
  serve("/x.mp3", kTone440);
  // Kept across the rounds, so a handle that comes back after BASS_Free and a new BASS_Init is
  // caught too, not just one reused within a round.
  std::set<HSTREAM> seen;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      HSTREAM stream = open(server.url("/x.mp3"));
      ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
      EXPECT_TRUE(seen.insert(stream).second) << "handle " << stream << " again";
      // Streams 0 and 2 are freed by hand and 1 and 3 are left to BASS_Free, so both ways of
      // retiring a handle are covered.
      if (i % 2 == 0) {
        EXPECT_TRUE(BASS_StreamFree(stream));
      }
    }
    // An open that fails must not upset the numbering of the handles after it.
    EXPECT_EQ(open(server.url("/missing.mp3")), 0u);
    ASSERT_TRUE(BASS_Free());
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  }
}

TEST_F(Free, CallbackMayFreeItsOwnStream) {
  server.set("/live", paced_live_reply());
  DownloadLog& log = new_log();
  std::atomic<HSTREAM> handle{0};
  std::atomic<int> freed{0};
  std::atomic<int> free_error{-1};
  log.on_data = [&](DWORD) {
    HSTREAM h = handle.load();
    // The handle is 0 until the test has stored it, so calls made during the open do nothing; the
    // second check keeps the free to one time.
    if (h != 0 && freed.load() == 0) {
      BASS_StreamFree(h);
      free_error.store(BASS_ErrorGetCode());
      // Set last: the test waits for this flag and then reads free_error, which must already be
      // there.
      freed.store(1);
    }
  };
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  handle.store(stream);
  ASSERT_TRUE(eventually([&] { return freed.load() == 1; }, 5s)) << "deadlocked?";
  // The call that freed it returns; after that no call comes.
  ASSERT_TRUE(eventually([&] { return log.in_flight() == 0; }, 5s));
  // Taken only when no call is in flight, so the call that did the freeing is already counted and
  // any increase is a new call.
  int calls = log.calls();
  EXPECT_EQ(free_error.load(), BASS_OK);
  EXPECT_TRUE(server.wait_until_idle(3s));
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), QW_ERROR);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls(), calls) << "called after it freed its stream";
}

// BASS_Free from a download callback, here from the stream's first call,
// which comes as its open finishes: it neither waits for itself nor for the
// opener, and the open is aborted or its stream freed.
TEST_F(Free, CallbackMayFreeTheLibrary) {
  server.set("/live", paced_live_reply());
  DownloadLog& log = new_log();
  std::atomic<int> calls{0};
  // -1 means that BASS_Free has not returned yet; it is neither TRUE nor FALSE.
  std::atomic<int> result{-1};
  log.on_data = [&](DWORD) {
    if (calls.fetch_add(1) == 0) result.store(BASS_Free());
  };
  int error = BASS_OK;
  HSTREAM stream = open(server.url("/live"), 0, &log, &error);
  // Both outcomes are right, depending on whether the open or the free gets there first.
  if (stream == 0) {
    EXPECT_EQ(error, BASS_ERROR_ABORTED);
  }
  ASSERT_TRUE(eventually([&] { return result.load() != -1; }, 5s)) << "deadlocked?";
  if (stream != 0) {
    EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), QW_ERROR);
    // The whole library is down, so the error is BASS_ERROR_INIT and not BASS_ERROR_HANDLE as
    // after freeing one stream.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  }
  EXPECT_EQ(result.load(), TRUE);
  ASSERT_TRUE(eventually([&] { return log.in_flight() == 0; }, 5s));
  EXPECT_TRUE(server.wait_until_idle(3s));
  EXPECT_EQ(calls.load(), 1) << "called again after BASS_Free";
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST_F(Free, CallbackMayCallIntoTheLibrary) {
  serve("/x.mp3", kTone440);
  DownloadLog& log = new_log();
  std::atomic<HSTREAM> handle{0};
  std::atomic<int> answered{0};
  log.on_data = [&](DWORD) {
    // Calls that come before the open has returned have no handle to ask about, and are not
    // counted as answered.
    if (HSTREAM h = handle.load()) {
      if (BASS_StreamGetFilePosition(h, BASS_FILEPOS_BUFFER) != QW_ERROR) answered++;
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
  };
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  // The pace keeps calls coming after the handle is stored. The tone is 3 seconds at 128 kbps,
  // about 48000 bytes; less the burst of 16384, the rest takes about half a second.
  reply.bytes_per_second = 64 * 1024;
  reply.burst = 16 * 1024;
  server.set("/x.mp3", reply);
  HSTREAM stream = open(server.url("/x.mp3"), 0, &log);
  ASSERT_NE(stream, 0u);
  handle.store(stream);
  EXPECT_TRUE(log.wait_for_end(5s));
  EXPECT_GT(answered.load(), 0);
}

}  // namespace
}  // namespace tolvera::audio_tests
