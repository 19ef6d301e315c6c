// SPDX-License-Identifier: GPL-3.0-or-later
// Titles timed to the ear through a real sound server: a private PulseAudio
// with a null sink whose monitor is recorded, and its large buffer. A
// chained Ogg stream whose songs are tones of their own tells, in the
// recording, where each song is heard; the text callback says at which
// point of the recording it came.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "bass.h"
#include "api/tolvera.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/pulse_server.h"
#include "tolvera/testing/signal.h"

namespace {

namespace tt = tolvera::testing;
using namespace std::chrono_literals;

constexpr int kRate = tt::PulseServer::kRate;

struct Heard {
  std::string title;
  size_t recorded = 0;  // frames the recording held when the callback came
};

struct TitleLog {
  tt::PulseServer* pulse = nullptr;
  std::mutex mutex;
  std::vector<Heard> calls;

  static void proc(HSTREAM stream, void* user) {
    auto* log = static_cast<TitleLog*>(user);
    const size_t recorded = log->pulse->recorded_frames();
    char title[64] = {};
    TOLVERA_ChannelGetText(stream, TOLVERA_TEXT_TITLE, title, sizeof title);
    std::lock_guard lock(log->mutex);
    log->calls.push_back({title, recorded});
  }
  std::vector<Heard> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

TEST(TitleTiming, TheCallbackComesWhenTheSongIsHeard) {
  tt::PulseServer pulse;
  tt::LoopbackServer server;
  server.set("/chain.ogg", tt::Reply::ok(tt::read_fixture("chain_vorbis_tagged_3x1s.ogg")));
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
  HSTREAM stream = BASS_StreamCreateURL(server.url("/chain.ogg").c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  TitleLog log;
  log.pulse = &pulse;
  ASSERT_TRUE(TOLVERA_ChannelSetTextProc(stream, &TitleLog::proc, &log));
  const size_t start = pulse.recorded_frames();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(tt::eventually([&] { return log.taken().size() >= 3; }, 20s, 20ms))
      << "not every title came";
  // The third song heard to its end.
  ASSERT_TRUE(pulse.wait_for_frames(log.taken()[2].recorded + kRate + kRate / 2));
  BASS_Free();

  const std::vector<float> left = tt::channel_of(pulse.samples_since(start), 2, 0);
  const size_t window = kRate / 100;
  const size_t first = tt::first_sound(left) / window * window;
  const size_t second = tt::tone_change(std::span(left).subspan(first), kRate, 520, 780, window);
  const size_t third = tt::tone_change(std::span(left).subspan(first + second), kRate, 780, 1040,
                                       window);
  struct Song {
    const char* title;
    size_t heard;  // in the recording, from start
  };
  const Song songs[] = {{"First song", first},
                        {"Second song", first + second},
                        {"Third song", first + second + third}};
  const std::vector<Heard> calls = log.taken();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(songs[i].title);
    EXPECT_EQ(calls[i].title, songs[i].title);
    ASSERT_LT(songs[i].heard, left.size()) << "the song was not found in the recording";
    const double lag = (static_cast<double>(calls[i].recorded - start) -
                        static_cast<double>(songs[i].heard)) / kRate;
    // The aim is 50 ms; the recorder's own delay (about 20 ms, which makes
    // the callback look early) and a loaded machine's scheduling come on
    // top. A title given when downloaded or decoded comes seconds early.
    EXPECT_LT(std::abs(lag), 0.12) << "lag " << lag * 1000 << " ms";
    std::printf("%s: callback %+.0f ms from the sound\n", songs[i].title, lag * 1000);
  }
}

}  // namespace
