// SPDX-License-Identifier: GPL-3.0-or-later
// When the PulseAudio output tries again to reach a sound server that went
// away (restarted, crashed): 0.5 s after it went, then 1, 2, 4 and 8 s
// after each failed attempt, then every 10 s; each wait a quarter longer or
// shorter at random, so that the clients of one server do not all come
// back at the same instant. The longest wait is short enough that a server
// back after a package upgrade is heard again within seconds.
#ifndef TOLVERA_AUDIO_OUTPUT_PLUGINS_SERVER_BACKOFF_H
#define TOLVERA_AUDIO_OUTPUT_PLUGINS_SERVER_BACKOFF_H

#include <chrono>

namespace tolvera::audio {

// failed_attempts: attempts failed in a row since the server went (0 for
// the first); spread: a number in [0, 1], 0.5 for no change.
inline std::chrono::microseconds server_backoff(int failed_attempts, double spread) {
  using std::chrono::microseconds;
  constexpr microseconds kFirst{500'000};
  constexpr microseconds kLongest{10'000'000};
  constexpr int kDoublings = 4;  // 0.5 s doubled to 8 s
  microseconds base = failed_attempts > kDoublings ? kLongest
                      : failed_attempts <= 0   ? kFirst
                                               : kFirst * (1 << failed_attempts);
  double factor = 0.75 + 0.5 * spread;
  return microseconds(static_cast<long long>(static_cast<double>(base.count()) * factor));
}

}  // namespace tolvera::audio

#endif
