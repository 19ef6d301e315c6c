// SPDX-License-Identifier: GPL-3.0-or-later
// Measures how a live stream gets over an outage, against a real icecast2
// station behind the tests' fault proxy, each figure beside a reference
// taken in the same run:
//   1. From the station being reachable again to new audio arriving: the
//      wait for the next attempt (the back-off), and from that attempt to
//      the first new bytes handed to the download callback, beside the
//      time icecast itself takes from a connection to its first body byte.
//      Also how long the stream takes to notice a cut: it first reads what
//      was already on its way (the socket's queue, a few seconds of audio
//      behind a station's burst).
//   2. The audible gap of a two-second outage in what the output renders
//      (real time, through the capture sink), beside the longest silence
//      of an equal stretch without an outage.
// Usage: reconnect_bench [rounds, default 6]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bass.h"
#include "tolvera/testing/capture_output.h"
#include "tolvera/testing/fault_proxy.h"
#include "tolvera/testing/icecast_server.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/signal.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace test = tolvera::testing;

constexpr int kRate = 44100;

std::mutex arrivals_mutex;
std::vector<Clock::time_point> arrivals;  // when each block reached the callback

void note_arrival(const void* buffer, DWORD length, void*) {
  if (buffer == nullptr || length == 0) return;
  std::lock_guard lock(arrivals_mutex);
  arrivals.push_back(Clock::now());
}

std::optional<Clock::time_point> first_arrival_after(Clock::time_point since) {
  std::lock_guard lock(arrivals_mutex);
  auto found = std::upper_bound(arrivals.begin(), arrivals.end(), since);
  if (found == arrivals.end()) return std::nullopt;
  return *found;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// icecast's own pace: a connection's first body byte after connecting.
double first_body_byte_ms(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  std::string request = "GET /live.mp3 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  double took = -1;
  char buffer[4096];
  while (Clock::now() - start < 5s) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) break;
    long n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos && got.size() > head + 4) {
      took = milliseconds(Clock::now() - start);
      break;
    }
  }
  ::close(fd);
  return took;
}

size_t longest_silence_ms(const std::vector<float>& stereo) {
  std::vector<float> left = test::channel_of(stereo, 2, 0);
  return test::longest_silence(left) * 1000 / kRate;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
  if (rounds <= 0) rounds = 6;
  std::unique_ptr<test::IcecastServer> station;
  try {
    test::IcecastServer::Options options;
    options.mp3_file = test::fixture_path("tone880_noise_44k1_stereo_64k.mp3");
    options.bitrate_kbps = 64;
    station = std::make_unique<test::IcecastServer>(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  test::FaultProxy proxy(station->port());
  test::CaptureOutput capture({.speed = 1});
  if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) {
    std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  HSTREAM stream = BASS_StreamCreateURL(proxy.url("/live.mp3").c_str(), 0, 0, &note_arrival,
                                        nullptr);
  if (stream == 0) {
    std::fprintf(stderr, "opening the station failed: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_ChannelPlay(stream, FALSE);
  std::this_thread::sleep_for(3s);

  // 1. Cut -> noticed; reachable again -> next attempt -> new audio. The
  // station stays unreachable for longer than the stream takes to notice,
  // by a different amount each round, so that attempts fail first and the
  // back-off's wait shows.
  std::vector<double> to_notice;
  std::vector<double> to_attempt;
  std::vector<double> to_audio;
  for (int round = 0; round < rounds; ++round) {
    size_t seen = proxy.accepted();
    auto refused = std::chrono::milliseconds(4000 + 700 * round);
    proxy.meet_new({.how = test::FaultProxy::Welcome::Refuse, .lasting = refused});
    Clock::time_point cut = Clock::now();
    proxy.cut();
    Clock::time_point noticed{};
    auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      if (noticed == Clock::time_point{} &&
          BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0) {
        noticed = Clock::now();
      }
      if (Clock::now() - cut > refused && proxy.accepted() > seen) break;
      std::this_thread::sleep_for(1ms);
    }
    Clock::time_point reachable = proxy.reachable_since();
    std::vector<Clock::time_point> accepts = proxy.accept_times();
    auto attempt = std::find_if(accepts.begin() + static_cast<std::ptrdiff_t>(seen),
                                accepts.end(),
                                [&](Clock::time_point t) { return t >= reachable; });
    if (attempt == accepts.end() || noticed == Clock::time_point{}) continue;
    std::this_thread::sleep_for(3s);
    std::optional<Clock::time_point> audio = first_arrival_after(*attempt);
    if (!audio) continue;
    to_notice.push_back(milliseconds(noticed - cut));
    to_attempt.push_back(milliseconds(*attempt - reachable));
    to_audio.push_back(milliseconds(*audio - *attempt));
    std::this_thread::sleep_for(3s);  // the buffer fills up again
  }
  std::vector<double> reference;
  for (int round = 0; round < rounds; ++round) {
    double took = first_body_byte_ms(station->port());
    if (took >= 0) reference.push_back(took);
  }
  std::printf("1. From the station reachable again to new audio (%zu outages of 4 to %d s)\n",
              to_audio.size(), 4 + (700 * (rounds - 1)) / 1000);
  std::printf("   cut -> noticed (CONNECTED 0): median %.0f ms, max %.0f ms\n",
              median(to_notice), maximum(to_notice));
  std::printf("   reachable -> next attempt: median %.0f ms, max %.0f ms (the back-off's wait)\n",
              median(to_attempt), maximum(to_attempt));
  std::printf("   attempt -> new audio in the callback: median %.0f ms, max %.0f ms "
              "(goal: within 1000 ms)\n",
              median(to_audio), maximum(to_audio));
  std::printf("   reference, icecast alone: connect -> first body byte: median %.0f ms, "
              "max %.0f ms\n",
              median(reference), maximum(reference));

  // 2. The audible gap of a two-second outage.
  std::vector<size_t> gaps;
  std::vector<size_t> quiet;
  constexpr int kGapRounds = 3;
  for (int round = 0; round < kGapRounds; ++round) {
    size_t mark = capture.frames_rendered();
    std::this_thread::sleep_for(8s);
    quiet.push_back(longest_silence_ms(capture.samples_since(mark)));
    mark = capture.frames_rendered();
    proxy.meet_new({.how = test::FaultProxy::Welcome::Refuse, .lasting = 2000ms});
    proxy.cut();
    std::this_thread::sleep_for(8s);
    gaps.push_back(longest_silence_ms(capture.samples_since(mark)));
  }
  std::printf("2. Longest silence in 8 s of output (%d rounds each)\n", kGapRounds);
  std::printf("   with a two-second outage: ");
  for (size_t gap : gaps) std::printf("%zu ms ", gap);
  std::printf("(goal: no more than without one)\n");
  std::printf("   without an outage:        ");
  for (size_t gap : quiet) std::printf("%zu ms ", gap);
  std::printf("\n");

  BASS_StreamFree(stream);
  BASS_Free();
  return 0;
}
