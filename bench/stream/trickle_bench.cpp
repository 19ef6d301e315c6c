// SPDX-License-Identifier: GPL-3.0-or-later
// A live station that sends at half its pace, played through the whole
// library into a capture sink at real time: how the listener hears it.
// Prints the stretches of sound, the chops among them (stretches shorter
// than half a second: scraps played as they arrive), the waits between
// them, and the longest wait.
// Usage: trickle_bench [seconds of playback, default 30]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "bass.h"
#include "tolvera/testing/capture_output.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/signal.h"

namespace {

namespace test = tolvera::testing;

constexpr int kRate = 44100;
constexpr size_t kStreamBytesPerSecond = 8000;  // 64 kbit/s
constexpr size_t kWindow = kRate / 100;         // 10 ms

struct Figures {
  size_t stretches = 0;
  size_t chops = 0;
  size_t waits = 0;
  double longest_wait = 0;
  double heard = 0;  // seconds of sound
};

// From the first sound on, by 10 ms windows.
Figures Measure(std::span<const float> left) {
  Figures figures;
  bool started = false;
  bool sound = false;
  size_t run = 0;
  auto close_run = [&] {
    const double seconds = static_cast<double>(run) / kRate;
    if (sound) {
      ++figures.stretches;
      figures.heard += seconds;
      if (seconds < 0.5) ++figures.chops;
    } else if (started) {
      ++figures.waits;
      figures.longest_wait = std::max(figures.longest_wait, seconds);
    }
  };
  for (size_t at = 0; at + kWindow <= left.size(); at += kWindow) {
    float loudest = 0;
    for (float sample : left.subspan(at, kWindow)) loudest = std::max(loudest, std::fabs(sample));
    const bool now = loudest > 0.01f;
    if (now != sound) {
      if (run > 0 && (started || sound)) close_run();
      if (now) started = true;
      sound = now;
      run = 0;
    }
    run += kWindow;
  }
  // The run the end cuts short counts only when it is sound.
  if (sound) {
    ++figures.stretches;
    figures.heard += static_cast<double>(run) / kRate;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  test::CaptureOutput capture({.speed = 1.0, .max_kept_frames = (seconds + 5) * size_t{kRate}});
  if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) {
    std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  test::LoopbackServer server;
  test::Reply reply = test::Reply::ok(test::read_fixture("tone880_44k1_stereo_64k.mp3"));
  reply.loop = true;
  reply.burst = 2048;
  reply.bytes_per_second = kStreamBytesPerSecond / 2;
  server.set("/live.mp3", reply);
  HSTREAM stream = BASS_StreamCreateURL(server.url("/live.mp3").c_str(), 0, 0, nullptr, nullptr);
  if (stream == 0) {
    std::fprintf(stderr, "open failed: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  const size_t from = capture.frames_rendered();
  BASS_ChannelPlay(stream, FALSE);
  capture.wait_for_frames(from + static_cast<size_t>(seconds) * kRate,
                          std::chrono::seconds(seconds + 30));
  const std::vector<float> left = test::channel_of(capture.samples_since(from), 2, 0);
  BASS_Free();
  const Figures figures = Measure(left);
  std::printf("station at half its pace, %d s played at real time\n", seconds);
  std::printf("  stretches of sound      %zu\n", figures.stretches);
  std::printf("  chops (under 0.5 s)     %zu\n", figures.chops);
  std::printf("  waits between them      %zu\n", figures.waits);
  std::printf("  longest wait            %.2f s\n", figures.longest_wait);
  std::printf("  sound heard             %.1f s\n", figures.heard);
  return 0;
}
