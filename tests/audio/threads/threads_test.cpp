// SPDX-License-Identifier: GPL-3.0-or-later
// Many threads using the library at once, and BASS_Free racing with them.
// Built to run under ThreadSanitizer too: bounded work, no timing asserts
// beyond generous hang guards.
#include <random>

#include "../audio_test.h"

namespace tolvera::audio_tests {
namespace {

class Threads : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 4}; }
  void SetUp() override {
    AudioTest::SetUp();
    serve("/file.mp3", kTone440);
    serve("/chunked.mp3", kTone1000Mono22k, tt::Framing::Chunked);
    tt::Reply live = tt::Reply::ok(tt::read_fixture(kLive880));
    live.loop = true;
    live.bytes_per_second = 8 * kLiveBytesPerSecond;
    live.burst = 16 * 1024;
    server.set("/live.mp3", live);
    tt::Reply stalled = tt::Reply::ok(tt::read_fixture(kTone440));
    stalled.stall_after = 10000;
    server.set("/stalled.mp3", stalled);
    tt::Reply slow = tt::Reply::ok(tt::read_fixture(kTone440));
    slow.stall_before_headers = 300ms;
    server.set("/slow.mp3", slow);
  }

  const std::vector<std::string> paths = {"/file.mp3", "/chunked.mp3", "/live.mp3",
                                          "/stalled.mp3", "/slow.mp3", "/missing.mp3"};
};

// One worker's round: open something, poke at it, maybe play it, free it.
// Returns false if a call gave a code it never should.
bool churn(const std::string& url, std::mt19937& random, DownloadLog* log,
           std::atomic<HSTREAM>* shared_handle) {
  DWORD flags = (random() % 2 ? BASS_STREAM_STATUS : 0) |
                (random() % 3 == 0 ? BASS_STREAM_AUTOFREE : 0);
  HSTREAM stream = BASS_StreamCreateURL(url.c_str(), 0, flags,
                                        log ? &DownloadLog::proc : nullptr, log);
  int error = BASS_ErrorGetCode();
  if (stream == 0) {
    return error == BASS_ERROR_HTTP || error == BASS_ERROR_INIT ||
           error == BASS_ERROR_ABORTED;
  }
  shared_handle->store(stream);
  for (int i = 0; i < 5; ++i) {
    BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
    BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED);
    if (random() % 2) BASS_ChannelPlay(stream, FALSE);
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.3f);
    // Some other worker's stream, possibly freed by now.
    HSTREAM other = shared_handle->load();
    BASS_StreamGetFilePosition(other, BASS_FILEPOS_END);
    if (random() % 8 == 0) BASS_StreamFree(other);
    // A random pause between calls, so that rounds overlap differently.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
  }
  if (BASS_StreamFree(stream)) return true;
  error = BASS_ErrorGetCode();
  // Freed by another worker, by auto-free, or by BASS_Free.
  return error == BASS_ERROR_HANDLE || error == BASS_ERROR_INIT;
}

TEST_F(Threads, ManyThreadsCreatePlayAndFreeAtOnce) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 6;
  std::atomic<int> bad_codes{0};
  std::atomic<HSTREAM> shared_handle{0};
  std::vector<DownloadLog*> logs;
  for (int i = 0; i < kWorkers; ++i) logs.push_back(&new_log());
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w) * 7919u + 1);
      for (int round = 0; round < kRounds; ++round) {
        std::string url = server.url(paths[random() % paths.size()]);
        if (!churn(url, random, round % 2 ? logs[w] : nullptr, &shared_handle)) {
          bad_codes++;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(bad_codes.load(), 0);
  ASSERT_TRUE(BASS_Free());
  for (auto* log : logs) log->closed();
  EXPECT_TRUE(server.wait_until_idle(5s));
  wait_until_downloads_ended();
  for (auto* log : logs) EXPECT_EQ(log->calls_after_close(), 0);
}

TEST_F(Threads, LibraryFreeRacesWithWorkers) {
  constexpr int kWorkers = 6;
  std::atomic<bool> stop{false};
  std::atomic<int> bad_codes{0};
  std::atomic<HSTREAM> shared_handle{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w) + 100u);
      while (!stop.load()) {
        std::string url = server.url(paths[random() % paths.size()]);
        if (!churn(url, random, nullptr, &shared_handle)) bad_codes++;
        rounds.fetch_add(1);
      }
    });
  }
  // Free and re-initialise under the workers' feet a few times, each once
  // the workers have been through as many rounds again as there are of them.
  for (int cycle = 0; cycle < 4; ++cycle) {
    const int seen = rounds.load();
    EXPECT_TRUE(eventually([&] { return rounds.load() >= seen + kWorkers; }, 20s))
        << "the workers stopped getting through their rounds";
    auto start = Clock::now();
    EXPECT_TRUE(BASS_Free());
    EXPECT_LT(Clock::now() - start, 5s) << "BASS_Free hung";
    // For a moment the workers meet a library that is not initialised.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
  }
  stop.store(true);
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(bad_codes.load(), 0);
  EXPECT_TRUE(BASS_Free());
  EXPECT_TRUE(server.wait_until_idle(5s));
}

// BASS_Init and BASS_Free from many threads at once, one of them from inside
// a download callback: each Init either opens the output or finds it open,
// each Free either closes it or finds it closed, and they pair up.
TEST_F(Threads, InitAndFreeRaceEachOtherAndPairUp) {
  ASSERT_TRUE(BASS_Free());
  const int opens_before = capture->opens();
  constexpr int kWorkers = 6;
  constexpr int kRounds = 30;
  std::atomic<int> inits{0};
  std::atomic<int> frees{0};
  std::atomic<int> bad_codes{0};
  auto init = [&] {
    if (BASS_Init(-1, kRate, 0, nullptr, nullptr)) {
      inits++;
    } else if (BASS_ErrorGetCode() != BASS_ERROR_ALREADY) {
      bad_codes++;
    }
  };
  auto free = [&] {
    if (BASS_Free()) {
      frees++;
    } else if (BASS_ErrorGetCode() != BASS_ERROR_INIT) {
      bad_codes++;
    }
  };
  DownloadLog& log = new_log();
  log.on_data = [&](DWORD) { init(); };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        if ((round + w) % 2 == 0) {
          init();
        } else {
          free();
        }
        if (w == 0) {
          // A stream whose callback calls BASS_Init; the next Free stops it.
          BASS_StreamCreateURL(server.url("/live.mp3").c_str(), 0, 0, &DownloadLog::proc, &log);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // A callback still running during this Free may open the library again
  // once the output is closed; once it has returned, no callback runs, so
  // a second Free leaves it closed for good.
  free();
  free();
  EXPECT_EQ(bad_codes.load(), 0);
  EXPECT_EQ(inits.load(), frees.load()) << "an Init or a Free was counted twice";
  EXPECT_EQ(capture->opens() - opens_before, inits.load()) << "outputs opened";
  EXPECT_FALSE(capture->is_open());
  log.closed();
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
}

TEST_F(Threads, ErrorCodesStayWithTheirThreads) {
  constexpr int kWorkers = 8;
  std::atomic<int> mixed_up{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        if (w % 2 == 0) {
          BASS_StreamFree(0);
          if (BASS_ErrorGetCode() != BASS_ERROR_HANDLE) mixed_up++;
        } else {
          BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
          if (BASS_ErrorGetCode() != BASS_OK) mixed_up++;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(mixed_up.load(), 0);
}

}  // namespace
}  // namespace tolvera::audio_tests
