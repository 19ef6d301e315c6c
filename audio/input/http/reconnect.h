// SPDX-License-Identifier: GPL-3.0-or-later
// When a stream whose connection broke tries again, and when it stops.
//
// The first attempt after a break is immediate. Each attempt that fails
// doubles the wait before the next, from first_delay up to max_delay, each
// wait drawn within a quarter either side so that listeners who lost one
// server together do not return in step. A connection that brought the
// stream new data starts the schedule over. give_up_after the break
// without such a connection, the stream stops trying and plays out what it
// has. The download decides what counts as gone for good (a 404 or 410) or
// done (a file complete); this only keeps the time.
//
// Not thread-safe: the download thread alone uses a schedule.
#ifndef TOLVERA_AUDIO_NET_RECONNECT_H
#define TOLVERA_AUDIO_NET_RECONNECT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string_view>

namespace tolvera::audio {

struct ReconnectTiming {
  std::chrono::milliseconds first_delay{500};
  std::chrono::milliseconds max_delay{10'000};
  std::chrono::milliseconds give_up_after{180'000};
};

// The steps of a reconnection, as the download thread takes them, for a
// watcher that must act at one of them (the library's tests: a stream freed
// while it waits out the back-off, say). The watcher runs on the download
// thread and must return at once; production streams have none.
enum class ReconnectStep {
  WaitingToRetry,  // waiting out the back-off before the next attempt
  Requesting,      // an attempt has begun: name lookup, connection, request
  Answered,        // the attempt's response head was taken up; its body follows
};
using ReconnectWatcher = std::function<void(ReconnectStep)>;

// What the connection that just ended gave the stream.
enum class Brought { NewData, Nothing };

class ReconnectSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  ReconnectSchedule(ReconnectTiming timing, uint64_t seed);

  // A connection has ended at now. Returns when to make the next attempt,
  // or nullopt when it is time to give up.
  std::optional<Clock::time_point> next_attempt(Brought brought, Clock::time_point now);
  // When the stream gives up unless an attempt succeeds first; only valid
  // after next_attempt() returned a time.
  Clock::time_point give_up_at() const { return give_up_at_; }

 private:
  ReconnectTiming timing_;
  std::minstd_rand random_;
  bool broken_ = false;  // a break with no successful attempt since
  int failures_ = 0;     // attempts since the break that did not succeed
  Clock::time_point give_up_at_{};
};

// A Content-Range header's value, "bytes FIRST-LAST/LENGTH" (LENGTH may be
// "*"). length is -1 when the server does not say.
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  int64_t length = -1;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace tolvera::audio

#endif
