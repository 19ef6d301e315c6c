// SPDX-License-Identifier: GPL-3.0-or-later
// The waits between attempts to reach a sound server that went away.
#include <gtest/gtest.h>

#include <chrono>

#include "output/plugins/server_backoff.h"

namespace {

using namespace std::chrono_literals;
using tolvera::audio::server_backoff;

struct Backoff {
  int failed_attempts;
  std::chrono::microseconds base;
};

class ServerBackoff : public ::testing::TestWithParam<Backoff> {};

TEST_P(ServerBackoff, WaitsTheScheduleAQuarterEitherWay) {
  const Backoff& row = GetParam();
  // The second argument places the wait in its range: 0.5 is the middle, 0 and 1 the ends. For a
  // 500 ms base these are 375 ms and 625 ms, exact in whole microseconds.
  EXPECT_EQ(server_backoff(row.failed_attempts, 0.5), row.base);
  EXPECT_EQ(server_backoff(row.failed_attempts, 0.0), row.base * 3 / 4);
  EXPECT_EQ(server_backoff(row.failed_attempts, 1.0), row.base * 5 / 4);
}

// The base doubles from 500 ms to 8 s, then stays at 10 s; the row of 40 checks that the cap still
// holds at a large count.
INSTANTIATE_TEST_SUITE_P(
    Schedule, ServerBackoff,
    ::testing::Values(Backoff{0, 500ms}, Backoff{1, 1s}, Backoff{2, 2s}, Backoff{3, 4s},
                      Backoff{4, 8s}, Backoff{5, 10s}, Backoff{40, 10s}));

}  // namespace
