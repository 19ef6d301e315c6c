// SPDX-License-Identifier: GPL-3.0-or-later
// BASS_Init and BASS_Free, the device, the per-thread error code, and the
// network settings.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "audio_test.h"
#include "api/testing.h"
#include "tolvera/testing/bounded_call.h"
#include "tolvera/testing/process_usage.h"

namespace tolvera::audio_tests {
namespace {

// Every operation that needs an initialised library, with a valid-looking
// handle where one is needed.
struct Operation {
  const char* name;
  std::function<bool()> call;  // true if the call reported success
};

// Each lambda keeps its own copy of the address or handle, so the list can outlive the arguments.
// GetFilePosition compares with QW_ERROR, not with zero, because zero is a position a stream can
// really have. Free comes last, since a success there would change the state the other operations
// are tried in.
std::vector<Operation> operations(const std::string& url, HSTREAM handle) {
  return {
      {"SetConfig", [] { return BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000) != 0; }},
      {"SetConfigPtr", [] { return BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, "x") != 0; }},
      {"StreamCreateURL",
       [url] { return BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr) != 0; }},
      {"StreamFree", [handle] { return BASS_StreamFree(handle) != 0; }},
      {"GetFilePosition",
       [handle] { return BASS_StreamGetFilePosition(handle, BASS_FILEPOS_END) != QW_ERROR; }},
      {"SetAttribute",
       [handle] { return BASS_ChannelSetAttribute(handle, BASS_ATTRIB_VOL, 0.5f) != 0; }},
      {"ChannelPlay", [handle] { return BASS_ChannelPlay(handle, FALSE) != 0; }},
      {"Free", [] { return BASS_Free() != 0; }},
  };
}

// WhileFreeCloses: BASS_Free on another thread is closing the output, which
// waits (as a real output waits for its audio thread) until the test lets
// it go on.
enum class Moment { BeforeInit, AfterFree, WhileFreeCloses };

class NotInitialised : public ::testing::TestWithParam<Moment> {
 protected:
  // Only the server is prepared here. BASS_Init is left to the test body, because each moment
  // needs the library in a different state.
  void SetUp() override {
    tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
    server.set("/tone.mp3", reply);
  }
  // The result is ignored: after a full run the library is already freed, and this call matters
  // only when an ASSERT left the body early.
  void TearDown() override { BASS_Free(); }
  tt::LoopbackServer server;
};

TEST_P(NotInitialised, EveryOperationFailsWithInitAndHarmsNothing) {
  const Moment moment = GetParam();
  tt::CaptureOutput capture(tt::CaptureOutput::Options{.speed = 0});
  // Before any BASS_Init no stream can exist, so an arbitrary nonzero number serves as the handle.
  // The other moments replace it with the handle of a stream that was really created.
  HSTREAM handle = 1;
  std::optional<tt::BoundedCall> freeing;
  std::atomic<bool> freed{false};
  if (moment != Moment::BeforeInit) {
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    HSTREAM stream = BASS_StreamCreateURL(server.url("/tone.mp3").c_str(), 0, 0,
                                          nullptr, nullptr);
    ASSERT_NE(stream, 0u);
    handle = stream;
  }
  if (moment == Moment::AfterFree) {
    ASSERT_TRUE(BASS_Free());
  }
  if (moment == Moment::WhileFreeCloses) {
    // The hold is set before BASS_Free starts, so the closing cannot slip past it. Waiting until
    // the close is held then ensures that the operations below run in the middle of BASS_Free;
    // without the wait they could come before it and succeed.
    capture.hold_next_close();
    freeing.emplace("BASS_Free", [&] { freed = BASS_Free() != 0; });
    ASSERT_TRUE(capture.wait_until_close_held(5s)) << "BASS_Free never closed the output";
  }
  // Taken after the stream above made its own request, so a higher count later can come only from
  // an operation that should have failed before reaching the network.
  size_t requests = server.request_count();
  for (const auto& op : operations(server.url("/tone.mp3"), handle)) {
    SCOPED_TRACE(op.name);
    // The error code is read inside the same call as the operation, because it is kept per thread
    // and the test's own thread would not see it.
    tt::BoundedCall call(op.name, [&] {
      EXPECT_FALSE(op.call());
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    });
    // In WhileFreeCloses the close is still held at this point, so an operation that waited for it
    // to end would run out the two seconds.
    EXPECT_TRUE(call.wait_for(2s)) << "waited for the output's closing";
  }
  EXPECT_EQ(server.request_count(), requests) << "a request went out";
  if (freeing) {
    // A BASS_Init meanwhile waits for the closing to end, then opens anew.
    std::atomic<bool> initialised{false};
    {
      tt::BoundedCall init("BASS_Init", [&] {
        initialised = BASS_Init(-1, kRate, 0, nullptr, nullptr) != 0;
      });
      // The release comes after BASS_Init was started, and the flag it writes is declared outside
      // the block, so it outlives the call.
      capture.release_close();
      EXPECT_TRUE(init.wait_for(5s));
    }
    EXPECT_TRUE(freeing->wait_for(5s));
    EXPECT_TRUE(freed);
    EXPECT_TRUE(initialised) << "error " << BASS_ErrorGetCode();
    // One open from the BASS_Init at the top and one from the BASS_Init that ran during the
    // closing.
    EXPECT_EQ(capture.opens(), 2);
    // Undoes the second BASS_Init; otherwise the one below would fail with BASS_ERROR_ALREADY.
    ASSERT_TRUE(BASS_Free());
  }
  // The library is still usable.
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  EXPECT_NE(BASS_StreamCreateURL(server.url("/tone.mp3").c_str(), 0, 0, nullptr,
                                 nullptr),
            0u);
  EXPECT_TRUE(BASS_Free());
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, NotInitialised,
                         ::testing::Values(Moment::BeforeInit, Moment::AfterFree,
                                           Moment::WhileFreeCloses),
                         [](const auto& p) {
                           switch (p.param) {
                             case Moment::BeforeInit: return "BeforeInit";
                             case Moment::AfterFree: return "AfterFree";
                             case Moment::WhileFreeCloses: break;
                           }
                           return "WhileFreeCloses";
                         });

// The refused call must not disturb the running library: the output was opened once and is still
// open, and SetConfig, which fails with BASS_ERROR_INIT on an uninitialised library, still
// succeeds. A single BASS_Free then closes the output, so the refused BASS_Init added nothing that
// needs freeing.
TEST(Lifecycle, SecondInitFailsWithAlreadyAndKeepsTheFirst) {
  tt::CaptureOutput capture(tt::CaptureOutput::Options{.speed = 0});
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  EXPECT_FALSE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_EQ(capture.opens(), 1);
  EXPECT_TRUE(capture.is_open());
  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 2000));
  EXPECT_TRUE(BASS_Free());
  EXPECT_FALSE(capture.is_open());
}

// Three opens for three rounds show that each BASS_Init opened the output anew instead of finding
// one left over from the round before.
TEST(Lifecycle, InitAfterFreeWorksAgain) {
  tt::CaptureOutput capture(tt::CaptureOutput::Options{.speed = 0});
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << round;
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    ASSERT_TRUE(BASS_Free()) << round;
  }
  EXPECT_EQ(capture.opens(), 3);
}

TEST(Lifecycle, OutputThatCannotOpenGivesDeviceAndLeavesItUninitialised) {
  {
    // The block ends this output's life before the working one is made. The failed BASS_Free
    // inside it shows that the failed BASS_Init left nothing half initialised.
    tt::CaptureOutput failing(tt::CaptureOutput::Options{.open_error = BASS_ERROR_DEVICE});
    EXPECT_FALSE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  }
  tt::CaptureOutput working(tt::CaptureOutput::Options{.speed = 0});
  EXPECT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  EXPECT_TRUE(BASS_Free());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string, because the pointer from getenv may no longer be valid
  // once setenv changes the variable. A null value means that the variable is to be absent for the
  // object's life.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist before, so it is removed rather than set to an
  // empty string. Whatever the variable was changed to in the meantime is overwritten.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The real SDL output, chosen by SDL_AUDIODRIVER; no sound card needed.
struct SdlCase {
  const char* name;
  const char* driver;
  int device;
  int expected;  // BASS_OK or the error of BASS_Init
  // Null leaves PULSE_SERVER as the environment has it.
  const char* pulse_server = nullptr;  // PULSE_SERVER for the case
};

// No CaptureOutput is made here, so BASS_Init reaches the real output. The variables are set in
// SetUp because SDL reads its driver's name when audio is initialised, which must come later.
// TearDown frees the library before it restores the driver, and pulse_ restores its own variable
// when the fixture is destroyed.
class SdlDevice : public ::testing::TestWithParam<SdlCase> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("SDL_AUDIODRIVER");
    if (old != nullptr) saved_ = old;
    setenv("SDL_AUDIODRIVER", GetParam().driver, 1);
    if (GetParam().pulse_server != nullptr) {
      pulse_.emplace("PULSE_SERVER", GetParam().pulse_server);
    }
  }
  void TearDown() override {
    BASS_Free();
    if (saved_) {
      setenv("SDL_AUDIODRIVER", saved_->c_str(), 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
  }
  std::optional<std::string> saved_;
  std::optional<ScopedEnv> pulse_;
};

TEST_P(SdlDevice, InitReportsTheDevice) {
  const SdlCase& c = GetParam();
  BOOL ok = BASS_Init(c.device, kRate, 0, nullptr, nullptr);
  // Read before any other library call, since a later call would replace the code.
  EXPECT_EQ(BASS_ErrorGetCode(), c.expected);
  EXPECT_EQ(ok != 0, c.expected == BASS_OK);
  if (!ok) {
    // A failed BASS_Init must leave nothing to free, whichever way it failed.
    EXPECT_FALSE(BASS_Free());
    return;
  }
  // A stream plays on it and is freed cleanly.
  tt::LoopbackServer server;
  server.set("/tone.mp3", tt::Reply::ok(tt::read_fixture(kTone440)));
  HSTREAM stream = BASS_StreamCreateURL(server.url("/tone.mp3").c_str(), 0, 0,
                                        nullptr, nullptr);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // SDL's device thread runs while a stream plays.
  EXPECT_TRUE(eventually([] { return tt::threads_named("SDLAudio") == 1; }, 5s))
      << "the device never ran";
  EXPECT_TRUE(BASS_StreamFree(stream));
  EXPECT_TRUE(BASS_Free());
}

// The dummy driver opens without hardware, so device 99 fails on its number alone and gives
// BASS_ERROR_PARAM, while a driver that cannot start gives BASS_ERROR_DEVICE. The PulseAudio case
// names a socket that does not exist, so it fails even on a machine with a running sound server.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, SdlDevice,
    ::testing::Values(SdlCase{"DummyDriver", "dummy", -1, BASS_OK},
                      SdlCase{"NoSuchDriver", "tolvera-no-such-driver", -1,
                              BASS_ERROR_DEVICE},
                      SdlCase{"NoSuchDeviceNumber", "dummy", 99, BASS_ERROR_PARAM},
                      SdlCase{"NoSoundServer", "pulseaudio", -1, BASS_ERROR_DEVICE,
                              "unix:/nonexistent/tolvera-no-pulse"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Lifecycle, InitRejectsIllegalArguments) {
  tt::CaptureOutput capture(tt::CaptureOutput::Options{.speed = 0});
  // Each pair has one illegal value beside a legal one: device 0 and device -2 with 44100 Hz, then
  // the accepted device -1 with a rate of 0. The count of opens below shows that they are refused
  // before the output is touched.
  for (auto [device, freq] : {std::pair{0, 44100}, {-2, 44100}, {-1, 0}}) {
    SCOPED_TRACE(::testing::Message() << device << " " << freq);
    EXPECT_FALSE(BASS_Init(device, static_cast<DWORD>(freq), 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PARAM);
  }
  EXPECT_EQ(capture.opens(), 0);
}

TEST(ErrorCode, IsPerThreadAndClearedBySuccess) {
  tt::CaptureOutput capture(tt::CaptureOutput::Options{.speed = 0});
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
  // Leaves BASS_ERROR_HANDLE on this thread, which the other thread must neither see nor change.
  EXPECT_FALSE(BASS_StreamFree(12345));
  ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

  // The starting -1 is none of the codes expected below, so a value that was never written cannot
  // pass. Plain ints are enough because they are read only after the join.
  int other_before = -1, other_after_failure = -1, other_after_success = -1;
  std::thread other([&] {
    other_before = BASS_ErrorGetCode();
    BASS_SetConfig(9999, 1);
    other_after_failure = BASS_ErrorGetCode();
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 3000);
    other_after_success = BASS_ErrorGetCode();
  });
  other.join();
  EXPECT_EQ(other_before, BASS_OK);
  EXPECT_EQ(other_after_failure, BASS_ERROR_OPTION);
  EXPECT_EQ(other_after_success, BASS_OK);
  // The other thread has had both a failure and a success by now, so neither reached this thread's
  // code. Reading the code at the ASSERT above did not clear it either.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << "another thread changed it";

  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 3000));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  EXPECT_TRUE(BASS_Free());
}

using Config = AudioTest;

TEST_F(Config, UnknownOptionsGiveOption) {
  EXPECT_FALSE(BASS_SetConfig(9999, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_OPTION);
  EXPECT_FALSE(BASS_SetConfigPtr(9999, "x"));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_OPTION);
}

TEST_F(Config, AgentIsCopiedAtOnceAndSentExactly) {
  serve("/tone.mp3", kTone440);
  const std::string agent = "TolveraTest/2.5 (agent check)";
  auto buffer = std::make_unique<char[]>(agent.size() + 1);
  std::memcpy(buffer.get(), agent.c_str(), agent.size() + 1);
  ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, buffer.get()));
  // The buffer is overwritten and then released before the stream is opened. A library that had
  // kept the pointer would send the X bytes or read freed memory instead of the agent.
  std::memset(buffer.get(), 'X', agent.size());
  buffer.reset();

  HSTREAM stream = open(server.url("/tone.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  // Must hold before the first request is indexed below.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), agent);

  // Null restores the default.
  ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, nullptr));
  ASSERT_NE(open(server.url("/tone.mp3")), 0u);
  // The last request belongs to the second open. The default's wording is left free: it only has
  // to be there, not be empty and differ from the agent set before.
  auto fallback = server.requests().back().header("User-Agent");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_FALSE(fallback->empty());
  EXPECT_NE(*fallback, agent);
}

enum class ProxySetting { Environment, None, Explicit, ExplicitWithCredentials };

class Proxy : public AudioTest, public ::testing::WithParamInterface<ProxySetting> {};

TEST_P(Proxy, GoesWhereTheSettingSays) {
  serve("/tone.mp3", kTone440);
  // An ordinary loopback server plays the proxy, so its request count tells which way the stream's
  // request went.
  tt::LoopbackServer proxy;
  // Through a proxy the request names the whole address.
  proxy.set(server.url("/tone.mp3"), tt::Reply::ok(tt::read_fixture(kTone440)));
  std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv http_proxy("http_proxy", proxy_address.c_str());
  ScopedEnv all_proxy("ALL_PROXY", nullptr);
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  bool via_proxy = GetParam() != ProxySetting::None;
  if (GetParam() == ProxySetting::None) {
    // http_proxy still names the working proxy here, so null has to override the environment and
    // not merely leave it in force.
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr));
  } else if (GetParam() != ProxySetting::Environment) {
    // The environment names a closed port: only the setting can work.
    std::string closed = "http://127.0.0.1:" + std::to_string(tt::free_port());
    // A bare setenv is enough, since http_proxy above puts back the value from before the test
    // when it goes out of scope.
    setenv("http_proxy", closed.c_str(), 1);
    std::string setting = "127.0.0.1:" + std::to_string(proxy.port());
    if (GetParam() == ProxySetting::ExplicitWithCredentials) {
      // The credentials go before the host, giving the form user:password@host:port.
      setting = "listener:s3cret@" + setting;
    }
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, setting.c_str()));
  }

  HSTREAM stream = open(server.url("/tone.mp3"));
  EXPECT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  // Both servers are counted, so a request that went to both, or first to the wrong one, fails as
  // well.
  EXPECT_EQ(proxy.request_count(), via_proxy ? 1u : 0u);
  EXPECT_EQ(server.request_count(), via_proxy ? 0u : 1u);
  // The EXPECTs above do not end the test, so the count is checked again before indexing. A direct
  // request carries only the path as its target, not the whole address.
  if (!via_proxy && server.request_count() == 1) {
    EXPECT_EQ(server.requests()[0].target, "/tone.mp3");
  }
  if (via_proxy && proxy.request_count() == 1) {
    auto credentials = proxy.requests()[0].header("Proxy-Authorization");
    if (GetParam() == ProxySetting::ExplicitWithCredentials) {
      EXPECT_EQ(credentials, "Basic bGlzdGVuZXI6czNjcmV0");  // listener:s3cret
    } else {
      EXPECT_FALSE(credentials.has_value());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Config, Proxy,
                         ::testing::Values(ProxySetting::Environment,
                                           ProxySetting::None,
                                           ProxySetting::Explicit,
                                           ProxySetting::ExplicitWithCredentials),
                         [](const auto& p) {
                           switch (p.param) {
                             case ProxySetting::Environment: return "FromEnvironment";
                             case ProxySetting::None: return "NullMeansNone";
                             case ProxySetting::Explicit: return "Explicit";
                             default: return "ExplicitWithCredentials";
                           }
                         });

}  // namespace
}  // namespace tolvera::audio_tests
