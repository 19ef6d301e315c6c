// SPDX-License-Identifier: GPL-3.0-or-later
// Frees from download callbacks that race with frees elsewhere. A free
// called inside a callback must not wait for any callback (its own thread,
// or another that may be waiting for it); one called outside every callback
// returns only once no callback of what it freed is running, and none
// starts later.
#include "robustness_helpers.h"

namespace tolvera::audio_tests {
namespace {

class CallbackFree : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
};

// The test thread is inside BASS_Free, waiting for the download to end,
// when that download's callback calls BASS_Free too.
TEST_F(CallbackFree, CallbackFreesTheLibraryWhileTheTestThreadFreesIt) {
  server.set("/live", paced_live_reply());
  DownloadLog& log = new_log();
  std::atomic<bool> armed{false};
  std::atomic<bool> in_callback{false};
  std::atomic<bool> test_freeing{false};
  std::atomic<bool> callback_returned{false};
  std::atomic<int> callback_result{-1};
  std::atomic<int> callback_error{-1};
  std::atomic<HSTREAM> handle{0};
  log.on_data = [&](DWORD) {
    if (!armed.exchange(false)) return;
    in_callback.store(true);
    eventually([&] { return test_freeing.load(); }, 5s);
    // The library reports INIT once the other BASS_Free has begun; waiting
    // for that (a little at most) makes sure it came first.
    eventually(
        [&] {
          return BASS_StreamGetFilePosition(handle.load(), BASS_FILEPOS_CONNECTED) ==
                     QW_ERROR &&
                 BASS_ErrorGetCode() == BASS_ERROR_INIT;
        },
        500ms);
    callback_result.store(BASS_Free());
    callback_error.store(BASS_ErrorGetCode());
    callback_returned.store(true);
  };
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  handle.store(stream);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  armed.store(true);
  ASSERT_TRUE(eventually([&] { return in_callback.load(); }, 5s));

  std::atomic<int> test_result{-1};
  {
    tt::BoundedCall free_call(
        "BASS_Free on the test thread",
        [&] {
          test_freeing.store(true);
          test_result.store(BASS_Free());
        },
        5s);
    ASSERT_TRUE(free_call.wait_for(2s))
        << "BASS_Free on the test thread and BASS_Free in the callback wait "
           "for each other";
    // Returned: the callback that called BASS_Free has ended, and no other
    // call may start.
    log.closed();
    EXPECT_EQ(log.in_flight(), 0) << "BASS_Free returned while a callback ran";
  }
  EXPECT_TRUE(callback_returned.load());
  EXPECT_EQ(test_result.load(), TRUE);
  if (callback_result.load() == FALSE) {
    EXPECT_EQ(callback_error.load(), BASS_ERROR_INIT);
  }
  EXPECT_EQ((test_result.load() == TRUE) + (callback_result.load() == TRUE), 1)
      << "one library, freed once";
  EXPECT_TRUE(server.wait_until_idle(3s)) << "the connection stayed open";
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

// Two streams' callbacks, both running at once, each free the other stream.
TEST_F(CallbackFree, CallbacksFreeEachOthersStreams) {
  server.set("/a", paced_live_reply());
  server.set("/b", paced_live_reply());
  struct Side {
    DownloadLog* log = nullptr;
    std::atomic<HSTREAM> other{0};
    DownloadLog* other_log = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<bool> returned{false};
    std::atomic<int> result{-1};
    std::atomic<int> error{-1};
    // The other stream's calls so far, its running one included, when the
    // free of it returned: no call may start after that.
    std::atomic<int> other_calls{-1};
  };
  Side sides[2];
  sides[0].log = sides[1].other_log = &new_log();
  sides[1].log = sides[0].other_log = &new_log();
  std::atomic<int> arrived{0};
  for (Side& side : sides) {
    side.log->on_data = [&](DWORD) {
      if (!side.armed.exchange(false)) return;
      arrived.fetch_add(1);
      // Both callbacks are in flight before either frees.
      eventually([&] { return arrived.load() == 2; }, 5s);
      side.result.store(BASS_StreamFree(side.other.load()));
      side.error.store(BASS_ErrorGetCode());
      side.other_calls.store(side.other_log->calls());
      side.returned.store(true);
    };
  }
  HSTREAM a = open(server.url("/a"), 0, sides[0].log);
  HSTREAM b = open(server.url("/b"), 0, sides[1].log);
  ASSERT_NE(a, 0u) << BASS_ErrorGetCode();
  ASSERT_NE(b, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  ASSERT_TRUE(BASS_ChannelPlay(b, FALSE));
  sides[0].other.store(b);
  sides[1].other.store(a);
  for (Side& side : sides) side.armed.store(true);

  bool returned = eventually(
      [&] { return sides[0].returned.load() && sides[1].returned.load(); }, 2s);
  if (!returned) {
    ADD_FAILURE() << "the callbacks' BASS_StreamFree calls wait for each other";
    tt::abandon_blocked_test(
        "BASS_StreamFree in two callbacks, of each other's stream, has not returned");
  }
  for (Side& side : sides) {
    EXPECT_EQ(side.result.load(), TRUE);
    EXPECT_EQ(side.error.load(), BASS_OK);
  }
  // The running callbacks end, and neither stream calls back again.
  EXPECT_TRUE(eventually(
      [&] { return sides[0].log->in_flight() == 0 && sides[1].log->in_flight() == 0; },
      2s));
  EXPECT_TRUE(server.wait_until_idle(3s)) << "a connection stayed open";
  {
    tt::BoundedCall free_call("BASS_Free after the callbacks' frees", [] { BASS_Free(); }, 5s);
    EXPECT_TRUE(free_call.wait_for(2s));
  }
  for (Side& side : sides) side.log->closed();
  wait_until_downloads_ended();
  for (Side& side : sides) {
    SCOPED_TRACE(&side == &sides[0] ? "the first stream's callback" : "the second's");
    EXPECT_EQ(side.other_log->calls(), side.other_calls.load())
        << "the stream it freed called back afterwards";
    EXPECT_EQ(side.log->calls_after_close(), 0);
    EXPECT_EQ(side.log->in_flight(), 0);
  }
}

}  // namespace
}  // namespace tolvera::audio_tests
