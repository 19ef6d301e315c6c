// SPDX-License-Identifier: GPL-3.0-or-later
// The network timeout bounds every wait of an open, however the server or
// the name lookup drags it out; BASS_Free aborts an open wherever it waits;
// and no timeout, however large, makes a waiting thread spin.
#include "robustness_helpers.h"
#include "tolvera/testing/stub_resolver.h"
#include "tolvera/testing/process_usage.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

// Where an open waits, and how the server (or the resolver) keeps it there.
struct WaitCase {
  const char* name;
  // Scripts the server and returns the address to open.
  std::function<std::string(tt::LoopbackServer&)> setup;
  // Waits until the open is waiting there; false if it never got there.
  std::function<bool(tt::LoopbackServer&)> reached = [](tt::LoopbackServer& server) {
    return server.wait_for_requests(1, 5s);
  };
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

std::string serve_at_x(tt::LoopbackServer& server, tt::Reply reply) {
  server.set("/x.mp3", std::move(reply));
  return server.url("/x.mp3");
}

// The server's headers are complete; the body brings a byte of junk every
// 500 ms: data keeps coming, audio never does.
std::string junk_trickle(tt::LoopbackServer& server) {
  tt::Reply reply = tt::Reply::ok(tt::random_bytes(4096, 11));
  reply.framing = tt::Framing::Close;
  reply.bytes_per_second = 2;
  return serve_at_x(server, reply);
}

// The status line, then a header line every 500 ms, never the blank line.
std::string endless_headers(tt::LoopbackServer& server) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  reply.header_interval = 500ms;
  reply.header_end = tt::HeaderEnd::Never;
  return serve_at_x(server, reply);
}

std::string hanging_lookup(tt::LoopbackServer& server) {
  server.set("/x.mp3", tt::Reply::ok(tt::read_fixture(kTone440)));
  return "http://" + std::string(tt::kHangingHost) + ":" +
         std::to_string(server.port()) + "/x.mp3";
}

bool lookup_blocked(tt::LoopbackServer&) { return tt::wait_for_hanging_lookups(1, 5s); }

// Lets every wait of the library end: the server closes its connections and
// the resolver answers. What a test does after a call failed to return.
void unblock_everything(tt::LoopbackServer& server) {
  tt::release_hanging_lookups();
  server.stop();
}

class Deadline : public AudioTest {
 protected:
  void TearDown() override {
    AudioTest::TearDown();
    tt::release_hanging_lookups();
  }
};

class OpenTimesOut : public Deadline, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(OpenTimesOut, WithinTheTimeoutAndASecond) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 2000));
  std::string url = GetParam().setup(server);
  HSTREAM stream = 0;
  int error = -1;
  {
    tt::BoundedCall open_call("BASS_StreamCreateURL",
                              [&] { stream = open(url, 0, nullptr, &error); });
    bool returned = open_call.wait_for(3s);
    EXPECT_TRUE(returned) << "still open 3 s after it began, with a 2 s timeout";
    if (returned) {
      EXPECT_LT(open_call.duration(), 3s);
    } else {
      unblock_everything(server);
    }
  }
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(error, BASS_ERROR_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Deadline, OpenTimesOut,
    ::testing::Values(WaitCase{"JunkTrickleAfterTheHeaders", junk_trickle},
                      WaitCase{"HeadersThatNeverEnd", endless_headers},
                      WaitCase{"HangingNameLookup", hanging_lookup, lookup_blocked}),
    [](const auto& p) { return std::string(p.param.name); });

class FreeAbortsTheOpen : public Deadline,
                          public ::testing::WithParamInterface<WaitCase> {};

TEST_P(FreeAbortsTheOpen, WithinASecondWhereverItWaits) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 30000));
  std::string url = GetParam().setup(server);
  DownloadLog& log = new_log();
  expect_free_to_abort_the_open(
      url, log, [&] { return GetParam().reached(server); },
      [&] { unblock_everything(server); });
}

INSTANTIATE_TEST_SUITE_P(
    Deadline, FreeAbortsTheOpen,
    ::testing::Values(
        WaitCase{"NameLookup", hanging_lookup, lookup_blocked},
        // A plain HTTP server reads the TLS client hello as the start of a
        // request head and waits for the rest of it, answering nothing.
        WaitCase{"TlsHandshake",
                 [](tt::LoopbackServer& server) {
                   return "https://127.0.0.1:" + std::to_string(server.port()) + "/x.mp3";
                 },
                 [](tt::LoopbackServer& server) {
                   return eventually([&] { return server.accepted() >= 1; }, 5s);
                 }},
        WaitCase{"Headers",
                 [](tt::LoopbackServer& server) {
                   tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
                   reply.stall_before_headers = 30s;
                   return serve_at_x(server, reply);
                 }},
        WaitCase{"FirstFramesFromATrickleOfJunk", junk_trickle},
        WaitCase{"FirstFramesAfterSilence",
                 [](tt::LoopbackServer& server) {
                   tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
                   reply.framing = tt::Framing::Close;
                   reply.stall_after = 0;
                   return serve_at_x(server, reply);
                 }}),
    [](const auto& p) { return std::string(p.param.name); });

// Timeouts beyond what a signed 32-bit count of milliseconds holds.
class HugeTimeout : public Deadline, public ::testing::WithParamInterface<DWORD> {};

TEST_P(HugeTimeout, IsRefusedOrClampedAndAStalledTransferDoesNotSpin) {
  BOOL accepted = BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, GetParam());
  EXPECT_EQ(BASS_ErrorGetCode(), accepted ? BASS_OK : BASS_ERROR_PARAM);
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  reply.stall_after = 20000;  // until the client goes away
  server.set("/x.mp3", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/x.mp3"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(log.wait_for_bytes(20000, 5s));
  // The decoder is done with what arrived once the process goes quiet: less
  // than a tenth of a CPU between two looks. A transfer that spins never
  // does, and the measure below shows it.
  auto last_cpu = tt::process_cpu_time();
  auto last_look = Clock::now();
  eventually(
      [&] {
        auto cpu = tt::process_cpu_time();
        auto now = Clock::now();
        bool quiet = (cpu - last_cpu).count() <
                     0.1 * std::chrono::duration<double>(now - last_look).count();
        last_cpu = cpu;
        last_look = now;
        return quiet;
      },
      5s, 50ms);
  auto before = tt::process_cpu_time();
  std::this_thread::sleep_for(2s);  // the span whose CPU time is measured
  auto used = tt::process_cpu_time() - before;
  EXPECT_LT(used.count(), 0.3) << "CPU seconds used in 2 s of a stalled transfer";
}

INSTANTIATE_TEST_SUITE_P(Deadline, HugeTimeout,
                         ::testing::Values(DWORD{0x80000000u}, DWORD{0xFFFFFFFFu}),
                         [](const auto& p) { return "Ms" + std::to_string(p.param); });

}  // namespace
}  // namespace tolvera::audio_tests
