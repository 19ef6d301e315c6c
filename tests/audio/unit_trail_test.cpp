// SPDX-License-Identifier: GPL-3.0-or-later
// The trail of where each unit's audio begins: the byte of the last
// checkpoint passed, each given once; a unit that shares its frame with
// the next gives way to it; and a trail nobody reads stays within its bound
// while the newest checkpoints keep their granularity.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "pcm/unit_trail.h"

namespace tolvera::audio_tests {
namespace {

using audio::UnitTrail;

TEST(UnitTrail, GivesTheLastCheckpointPassedOnce) {
  UnitTrail trail;
  trail.add(0, 100);
  trail.add(1152, 300);
  trail.add(2304, 500);
  trail.add(2304, 700);  // gave no audio before the next unit was fed
  struct Step {
    uint64_t heard;
    std::optional<uint64_t> byte;
  };
  const Step steps[] = {{0, std::nullopt}, {1, 100},    {1, std::nullopt}, {1152, std::nullopt},
                        {1153, 300},       {5000, 700}, {9000, std::nullopt}};
  for (const Step& step : steps) {
    SCOPED_TRACE("heard " + std::to_string(step.heard));
    EXPECT_EQ(trail.take_before(step.heard), step.byte);
  }
}

TEST(UnitTrail, UnreadItStaysBoundedAndKeepsTheNewestExact) {
  UnitTrail trail;
  // The last of them has just made it drop some: the newest half stays.
  constexpr uint64_t kAdded = 100 * UnitTrail::kMaxHeld + 1;
  for (uint64_t unit = 0; unit < kAdded; ++unit) trail.add(unit * 1000, unit);
  size_t held = 0;
  uint64_t last = 0;
  for (uint64_t unit = 0; unit < kAdded; ++unit) {
    const std::optional<uint64_t> byte = trail.take_before(unit * 1000 + 1);
    if (unit >= kAdded - UnitTrail::kMaxHeld / 2) {
      EXPECT_EQ(byte, unit);
    }
    if (!byte) continue;
    ++held;
    EXPECT_GE(*byte, last);
    EXPECT_LE(*byte, unit);
    last = *byte;
  }
  EXPECT_LE(held, UnitTrail::kMaxHeld);
  EXPECT_EQ(last, kAdded - 1);
}

}  // namespace
}  // namespace tolvera::audio_tests
