// SPDX-License-Identifier: GPL-3.0-or-later
// The library on a real sound server: a private PulseAudio with a null
// sink, whose monitor is recorded. What a listener would hear, what the
// desktop's sound settings show, and that nothing is left in the server
// while nothing plays; without a server, SDL plays instead.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "bass.h"
#include "tolvera/testing/bounded_call.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/fault_proxy.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/process_usage.h"
#include "tolvera/testing/pulse_server.h"
#include "tolvera/testing/signal.h"

// SDL 2.26's PulseAudio driver never frees the requests its hot-plug
// thread makes as the server's sinks change, nor part of its device list:
// leaks of SDL's own, which the cases through SDL's pulseaudio driver would
// report in the sanitizers' build. They are told by the frames of SDL's
// library in their stacks, which only the slow unwinder finds through
// libpulse's; these hooks are read only where the sanitizer is built in.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so.0\n"; }

namespace {

namespace tt = tolvera::testing;
using namespace std::chrono_literals;
using tt::eventually;

constexpr int kRate = tt::PulseServer::kRate;
constexpr double kToneRms = 0.5 / 1.4142135623730951;  // the fixtures' sine

class PulseOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pulse = new tt::PulseServer(); }
  static void TearDownTestSuite() {
    delete pulse;
    pulse = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
  }
  void TearDown() override { BASS_Free(); }

  // A tone fixture, served as a live stream that loops.
  std::string serve_live(const std::string& path, const char* fixture) {
    tt::Reply reply = tt::Reply::ok(tt::read_fixture(fixture));
    reply.loop = true;
    reply.framing = tt::Framing::Close;
    reply.bytes_per_second = 16000;
    reply.burst = 48000;  // a station that has been on the air a while
    server.set(path, reply);
    return server.url(path);
  }

  HSTREAM open(const std::string& url) {
    return BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  }

  // One channel of what the sink played from frame `from` on, less the
  // first fade-in: `seconds` of it, once the sink has played that much
  // (less if it has not within 10 s).
  std::vector<float> heard_since(size_t from, double seconds) {
    const size_t wanted = static_cast<size_t>(seconds * kRate);
    std::vector<float> heard;
    eventually(
        [&] {
          std::vector<float> left = tt::channel_of(pulse->samples_since(from), 2, 0);
          auto steady = tt::steady_part(left, kRate / 5, wanted);
          heard.assign(steady.begin(), steady.end());
          return heard.size() >= wanted;
        },
        10s, 50ms);
    return heard;
  }

  // Whether the sink's last `window` frames (a quarter second unless told)
  // hold a tone at each of these frequencies at no less than half the power
  // of a sine of amplitude 0.5.
  bool playing_tones(std::initializer_list<double> frequencies,
                     size_t window = kRate / 4) const {
    size_t recorded = pulse->recorded_frames();
    if (recorded < window) return false;
    std::vector<float> left =
        tt::channel_of(pulse->samples_since(recorded - window), 2, 0);
    const double expected = 0.5 * 0.5 / 4;
    for (double frequency : frequencies) {
      if (tt::goertzel_power(left, kRate, frequency) < expected / 2) return false;
    }
    return true;
  }

  static tt::PulseServer* pulse;
  tt::LoopbackServer server;
};

tt::PulseServer* PulseOutput::pulse = nullptr;

// The pitch of a tone as the median over quarter-second windows. The sink
// plays in real time, and a loaded machine (a sanitizer's build beside
// other tests) may starve it for a moment: that costs one window, not the
// measure.
double median_pitch(const std::vector<float>& heard) {
  const size_t window = kRate / 4;
  std::vector<double> pitches;
  for (size_t at = 0; at + window <= heard.size(); at += window) {
    pitches.push_back(
        tt::tone_frequency(std::span<const float>(heard.data() + at, window), kRate));
  }
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  return pitches[pitches.size() / 2];
}

TEST_F(PulseOutput, PlaysTheToneAtItsPitchAndVolumeAndShowsAsTolvera) {
  HSTREAM stream = open(serve_live("/880", "tone880_44k1_stereo_64k.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.5f));
  size_t from = pulse->recorded_frames();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  eventually([] { return pulse->sink_input_count() == 1; }, 5s);

  std::string inputs = pulse->sink_inputs();
  EXPECT_NE(inputs.find("application.name = \"Tolvera\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("media.role = \"music\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("application.icon_name = \"tolvera\""), std::string::npos) << inputs;

  std::vector<float> heard = heard_since(from, 1.5);
  ASSERT_GT(heard.size(), static_cast<size_t>(kRate)) << "nothing reached the sink";
  EXPECT_NEAR(median_pitch(heard), 880, 5)
      << "longest silence " << 1000 * tt::longest_silence(heard) / kRate << " ms";
  // The volume is the server's: half the tone's level.
  EXPECT_NEAR(tt::rms(heard), kToneRms / 2, kToneRms * 0.05);
}

TEST_F(PulseOutput, TwoStreamsMix) {
  HSTREAM low = open(serve_live("/440", "tone440_44k1_stereo_128k.mp3"));
  HSTREAM high = open(serve_live("/660", "tone660_48k_stereo_128k.mp3"));
  ASSERT_NE(low, 0u);
  ASSERT_NE(high, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(low, FALSE));
  ASSERT_TRUE(BASS_ChannelPlay(high, FALSE));
  // Once both have been heard together for a whole second (a new stream
  // into an idle null sink may stall once as it starts), the next second
  // of what the sink plays.
  EXPECT_TRUE(eventually([&] { return playing_tones({440, 660}, kRate); }, 15s, 50ms))
      << "the two tones were never heard together for a second";
  size_t from = pulse->recorded_frames();
  std::vector<float> heard = heard_since(from, 1.0);
  EXPECT_EQ(pulse->sink_input_count(), 2);
  ASSERT_GT(heard.size(), static_cast<size_t>(kRate / 2));
  // A sine of amplitude a gives a Goertzel power of a*a/4.
  const double expected = 0.5 * 0.5 / 4;
  EXPECT_NEAR(tt::goertzel_power(heard, kRate, 440), expected, expected * 0.3);
  EXPECT_NEAR(tt::goertzel_power(heard, kRate, 660), expected, expected * 0.3);
}

TEST_F(PulseOutput, NoServerStreamWhileNothingPlays) {
  EXPECT_EQ(pulse->sink_input_count(), 0) << "after BASS_Init";
  HSTREAM stream = open(serve_live("/880", "tone880_44k1_stereo_64k.mp3"));
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(pulse->sink_input_count(), 0) << "opened, not played";
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_TRUE(eventually([] { return pulse->sink_input_count() == 1; }, 5s));
  ASSERT_TRUE(BASS_StreamFree(stream));
  EXPECT_TRUE(eventually([] { return pulse->sink_input_count() == 0; }, 5s)) << "after free";

  // A file that plays out, freed by the library once it has been heard.
  server.set("/file", tt::Reply::ok(tt::read_fixture("tone440_44k1_stereo_128k.mp3")));
  HSTREAM file = BASS_StreamCreateURL(server.url("/file").c_str(), 0,
                                      BASS_STREAM_AUTOFREE, nullptr, nullptr);
  ASSERT_NE(file, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(file, FALSE));
  EXPECT_TRUE(eventually([] { return pulse->sink_input_count() == 1; }, 5s));
  EXPECT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(file, BASS_FILEPOS_END) == QW_ERROR; }, 10s))
      << "never ended";
  EXPECT_EQ(pulse->sink_input_count(), 0) << "after it ended";
}

// The station goes away for a while: the stream reconnects, its audio and
// the server's buffer run dry, and the output, which looks for new audio
// less and less often meanwhile, plays it again soon after it is back.
TEST_F(PulseOutput, PlaysOnAfterTheStationWasGoneLongEnoughToRunDry) {
  serve_live("/880", "tone880_44k1_stereo_64k.mp3");
  tt::FaultProxy proxy(server.port());
  HSTREAM stream = open(proxy.url("/880"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(eventually([&] { return playing_tones({880}); }, 10s, 50ms));

  proxy.meet_new({.how = tt::FaultProxy::Welcome::Refuse});
  proxy.cut();
  // Dry for three seconds: past the output's longest wait between looks.
  auto silent_for = [&](size_t frames) {
    size_t recorded = pulse->recorded_frames();
    return recorded >= frames &&
           tt::peak(pulse->samples_since(recorded - frames)) < 0.01f;
  };
  ASSERT_TRUE(eventually([&] { return silent_for(3 * kRate); }, 40s, 50ms))
      << "the stream never ran dry";

  proxy.meet_new({.how = tt::FaultProxy::Welcome::Relay});
  EXPECT_TRUE(eventually([&] { return playing_tones({880}); }, 15s, 50ms))
      << "the tone never came back";
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 1u);
}

// The sound server restarts (a package upgrade, a crash): what played
// plays again once it is back, and a play while it is gone waits for it.
// Through the library's own output, or through SDL's device on SDL's
// PulseAudio driver, which must find the server again just the same.
enum class Via { PulseAudio, Sdl };

std::string via_name(Via via) { return via == Via::PulseAudio ? "PulseAudio" : "Sdl"; }

class PulseRestart : public PulseOutput {
 protected:
  virtual Via via() const { return Via::PulseAudio; }

  void SetUp() override {
    if (const char* driver = std::getenv("SDL_AUDIODRIVER")) saved_driver_ = driver;
    ::setenv("SDL_AUDIODRIVER", via() == Via::Sdl ? "pulseaudio" : "", 1);
    PulseOutput::SetUp();
  }
  void TearDown() override {
    BASS_Free();
    if (!pulse->running()) pulse->start_server();
    ::setenv("SDL_AUDIODRIVER", saved_driver_.c_str(), 1);
  }

  // Whether the output that plays is the one the test means: SDL's device
  // thread runs only while SDL plays.
  bool on_the_output_meant() const {
    return (tt::threads_named("SDLAudio") == 1) == (via() == Via::Sdl);
  }

  struct Downloads {
    std::atomic<int> ends{0};
  };
  static void on_download(const void* buffer, DWORD, void* user) {
    if (buffer == nullptr) static_cast<Downloads*>(user)->ends++;
  }

  // Kills the server, then waits until the output (the library's own, or
  // SDL's driver) has let its connection go: a play made before it noticed
  // would find the connection as it was, and succeed.
  void kill_server_and_wait_until_noticed() {
    const int connected = tt::unix_sockets_open();
    pulse->kill_server();
    ASSERT_TRUE(eventually([&] { return tt::unix_sockets_open() < connected; }, 10s))
        << "the connection to the server stayed open";
  }

  HSTREAM open_live(DWORD flags) {
    return BASS_StreamCreateURL(serve_live("/880", "tone880_44k1_stereo_64k.mp3").c_str(),
                                0, flags, &PulseRestart::on_download, &downloads);
  }

  Downloads downloads;
  std::string saved_driver_;
};

struct KilledCase {
  Via via;
  DWORD flags;
};

class PulseKilledMidPlay : public PulseRestart,
                           public ::testing::WithParamInterface<KilledCase> {
 protected:
  Via via() const override { return GetParam().via; }
};

TEST_P(PulseKilledMidPlay, PlaysOnOnceTheServerIsBack) {
  HSTREAM stream = open_live(GetParam().flags);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(eventually([&] { return playing_tones({880}); }, 10s, 50ms));
  ASSERT_TRUE(on_the_output_meant());

  pulse->kill_server();
  // The download goes on while nothing plays, until its buffer is full.
  EXPECT_TRUE(eventually(
      [&] {
        QWORD held = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
        return held != QW_ERROR && held == BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
      },
      10s, 20ms))
      << BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) << " of "
      << BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 1u);

  pulse->start_server();
  EXPECT_TRUE(eventually([&] { return playing_tones({880}); }, 20s, 50ms))
      << "the tone never came back";
  EXPECT_EQ(pulse->sink_input_count(), 1);
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), QW_ERROR)
      << "the handle went away";
  EXPECT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.5f));
  EXPECT_EQ(downloads.ends.load(), 0) << "the download was ended";
}

INSTANTIATE_TEST_SUITE_P(
    AutoFreeOrNot, PulseKilledMidPlay,
    ::testing::Values(KilledCase{Via::PulseAudio, 0},
                      KilledCase{Via::PulseAudio, BASS_STREAM_AUTOFREE},
                      KilledCase{Via::Sdl, 0}, KilledCase{Via::Sdl, BASS_STREAM_AUTOFREE}),
    [](const auto& info) {
      return via_name(info.param.via) +
             ((info.param.flags & BASS_STREAM_AUTOFREE) != 0 ? "AutoFree" : "");
    });

class PulseGoneAtPlay : public PulseRestart, public ::testing::WithParamInterface<Via> {
 protected:
  Via via() const override { return GetParam(); }
};

TEST_P(PulseGoneAtPlay, PlayWaitsForTheServerAtMostTheTimeout) {
  HSTREAM stream = open_live(0);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_NO_FATAL_FAILURE(kill_server_and_wait_until_noticed());
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

  // The next request tries again, and waits for a server that comes back.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 15000));
  std::atomic<int> played{-1};
  std::thread player([&] { played = BASS_ChannelPlay(stream, FALSE) ? BASS_OK : BASS_ErrorGetCode(); });
  pulse->start_server();
  player.join();
  EXPECT_EQ(played.load(), BASS_OK);
  EXPECT_TRUE(eventually([&] { return playing_tones({880}); }, 10s, 50ms));
  EXPECT_TRUE(on_the_output_meant());
  EXPECT_EQ(downloads.ends.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, PulseGoneAtPlay,
                         ::testing::Values(Via::PulseAudio, Via::Sdl),
                         [](const auto& info) { return via_name(info.param); });

// Whether a thread of this process is asleep (blocked in a wait).
bool thread_asleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() &&
         text[name_end + 2] == 'S';
}

enum class Phase { WaitingToReconnect, PlayWaitingForTheServer };
enum class Freeing { Library, WaitingStream };
struct FreeCase {
  Via via;
  Phase phase;
  Freeing freeing;
  int play_error;  // what the waiting play gives once freed
};

class PulseFreeWhileGone : public PulseRestart,
                           public ::testing::WithParamInterface<FreeCase> {
 protected:
  Via via() const override { return GetParam().via; }
};

// The play waits up to 30 s for the server; the free, and the play it ends,
// are over long before.
TEST_P(PulseFreeWhileGone, FreeIsPromptAndEndsAWaitingPlay) {
  const FreeCase& free_case = GetParam();
  HSTREAM stream = open_live(0);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(eventually([] { return pulse->sink_input_count() == 1; }, 5s));
  ASSERT_NO_FATAL_FAILURE(kill_server_and_wait_until_noticed());
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 30000));

  std::unique_ptr<tt::BoundedCall> player;
  std::atomic<pid_t> player_thread{0};
  std::atomic<int> played{-1};
  HSTREAM second = 0;
  if (free_case.phase == Phase::PlayWaitingForTheServer) {
    second = open_live(0);
    ASSERT_NE(second, 0u) << BASS_ErrorGetCode();
    player = std::make_unique<tt::BoundedCall>("BASS_ChannelPlay", [&, second] {
      player_thread = ::gettid();
      played = BASS_ChannelPlay(second, FALSE) ? BASS_OK : BASS_ErrorGetCode();
    });
    ASSERT_TRUE(eventually([&] { return player_thread != 0 && thread_asleep(player_thread); },
                           5s, 5ms));
  }
  {
    tt::BoundedCall freeing("free", [&] {
      if (free_case.freeing == Freeing::Library) {
        EXPECT_TRUE(BASS_Free());
      } else {
        EXPECT_TRUE(BASS_StreamFree(second));
      }
    });
    EXPECT_TRUE(freeing.wait_for(2s)) << "the free waited for the server";
    if (player) {
      EXPECT_TRUE(player->wait_for(2s)) << "the play went on waiting after the free";
    }
    if (!freeing.returned() || (player && !player->returned())) BASS_Free();
  }
  player.reset();
  if (free_case.phase == Phase::PlayWaitingForTheServer) {
    EXPECT_EQ(played.load(), free_case.play_error);
  }
  if (free_case.freeing == Freeing::WaitingStream) {
    // The freed stream was never started, and the other one waits on.
    pulse->start_server();
    EXPECT_TRUE(eventually([&] { return pulse->sink_input_count() == 1; }, 20s));
    EXPECT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.5f));
    EXPECT_FALSE(BASS_ChannelSetAttribute(second, BASS_ATTRIB_VOL, 0.5f));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PulseFreeWhileGone,
    ::testing::ValuesIn([] {
      std::vector<FreeCase> cases;
      for (Via via : {Via::PulseAudio, Via::Sdl}) {
        cases.push_back({via, Phase::WaitingToReconnect, Freeing::Library, BASS_OK});
        cases.push_back(
            {via, Phase::PlayWaitingForTheServer, Freeing::Library, BASS_ERROR_INIT});
        cases.push_back({via, Phase::PlayWaitingForTheServer, Freeing::WaitingStream,
                         BASS_ERROR_HANDLE});
      }
      return cases;
    }()),
    [](const auto& info) {
      const FreeCase& free_case = info.param;
      std::string name = via_name(free_case.via);
      if (free_case.phase == Phase::WaitingToReconnect) return name + "WaitingToReconnect";
      return name + (free_case.freeing == Freeing::Library ? "BassFreeWhilePlayWaits"
                                                           : "StreamFreeWhilePlayWaits");
    });

// With no server answering, SDL plays: through ALSA's null device here,
// which stands for an ALSA-only machine. Its device runs only while a stream
// plays.
TEST(PulseFallback, WithoutAServerSdlPlaysAndOnlyWhilePlaying) {
  char pattern[] = "/tmp/tolvera-alsa-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string config = std::string(pattern) + "/asound.conf";
  std::ofstream(config) << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
  ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  ::setenv("PULSE_SERVER", (std::string("unix:") + pattern + "/nobody.sock").c_str(), 1);

  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
  EXPECT_EQ(tt::threads_named("SDLAudio"), 0) << "a device runs while nothing plays";
  tt::LoopbackServer server;
  tt::Reply reply = tt::Reply::ok(tt::read_fixture("tone880_44k1_stereo_64k.mp3"));
  reply.loop = true;
  reply.framing = tt::Framing::Close;
  server.set("/live", reply);
  HSTREAM stream = BASS_StreamCreateURL(server.url("/live").c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  EXPECT_TRUE(eventually([] { return tt::threads_named("SDLAudio") == 1; }, 5s));
  ASSERT_TRUE(BASS_StreamFree(stream));
  EXPECT_TRUE(eventually([] { return tt::threads_named("SDLAudio") == 0; }, 5s));
  BASS_Free();
  ::unsetenv("ALSA_CONFIG_PATH");
  ::unsetenv("PULSE_SERVER");
  std::filesystem::remove_all(pattern);
}

}  // namespace
