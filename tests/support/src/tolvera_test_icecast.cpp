// Runs a test icecast2 server with one live mount until SIGTERM or SIGINT,
// for scripts that need a real internet radio station on this machine.
// Prints the listener address on the first line of stdout once it is on air.
//
//   tolvera-test-icecast [--mp3 FILE] [--bitrate KBPS] [--mount /PATH]
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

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
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tolvera::testing::IcecastServer server(options);
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tolvera-test-icecast: %s\n", error.what());
    return 1;
  }
  return 0;
}
