// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a test icecast2 server with one live mount until SIGTERM or SIGINT,
// for scripts that need a real internet radio station on this machine.
// Prints the listener address on the first line of stdout once it is on air.
// SIGUSR1 drops every listener (icecast's /admin/killclient), as when a
// station's operator kicks them, and prints "dropped N listener(s)", then,
// once one is listening again, "a listener is back after MS ms" (or "no
// listener came back" after 20 s).
//
//   tolvera-test-icecast [--mp3 FILE] [--bitrate KBPS] [--mount /PATH]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tolvera/testing/eventually.h"
#include "tolvera/testing/icecast_server.h"
#include "tolvera/testing/paths.h"

int main(int argc, char** argv) {
  tolvera::testing::IcecastServer::Options options;
  options.mp3_file = tolvera::testing::fixture_path("tone880_44k1_stereo_64k.mp3");
  options.bitrate_kbps = 64;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 < argc && arg == "--mp3") {
      options.mp3_file = argv[++i];
    } else if (i + 1 < argc && arg == "--bitrate") {
      options.bitrate_kbps = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--mount") {
      options.mount = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--mp3 FILE] [--bitrate KBPS] [--mount /PATH]\n",
                   argv[0]);
      return 2;
    }
  }

  // Block the signals before any thread starts, then wait for one here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tolvera::testing::IcecastServer server(options);
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);
    for (;;) {
      int received = 0;
      sigwait(&signals, &received);
      if (received != SIGUSR1) break;
      std::vector<std::string> before = server.listener_ids();
      std::printf("dropped %zu listener(s)\n", server.kill_listeners());
      std::fflush(stdout);
      auto start = std::chrono::steady_clock::now();
      bool back = tolvera::testing::eventually(
          [&] {
            for (const std::string& id : server.listener_ids()) {
              if (std::find(before.begin(), before.end(), id) == before.end()) return true;
            }
            return false;
          },
          std::chrono::seconds(20), std::chrono::milliseconds(20));
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (back) {
        std::printf("a listener is back after %lld ms\n", static_cast<long long>(took.count()));
      } else {
        std::printf("no listener came back\n");
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tolvera-test-icecast: %s\n", error.what());
    return 1;
  }
  return 0;
}
