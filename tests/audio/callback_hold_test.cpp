// The callback hold at its bound, where the download thread and the opener
// meet: a body that reaches it unidentified is given up whole, and one the
// opener has identified waits there for the release.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "input/callback_hold.h"

namespace tolvera::audio {
namespace {

using Admission = CallbackHold::Admission;

// Fills the hold up to its bound, in blocks as a download writes them.
void fill_to_the_bound(CallbackHold& hold) {
  ASSERT_EQ(hold.admit_status("HTTP/1.1 200 OK"), Admission::Held);
  const std::string block(64 * 1024, 'x');
  for (size_t held = 0; held < CallbackHold::kMaxHeldBytes; held += block.size()) {
    ASSERT_EQ(hold.admit_body(block.data(), block.size()), Admission::Held);
  }
}

TEST(CallbackHold, GivesUpAnUnidentifiedBodyAtTheBound) {
  CallbackHold hold(CallbackMode::Hold);
  fill_to_the_bound(hold);
  EXPECT_EQ(hold.admit_body("y", 1), Admission::Refused);
  EXPECT_TRUE(hold.gave_up());
  EXPECT_EQ(hold.decision(), CallbackHold::Decision::Discarded);
  // Nothing of it is delivered, however the opener decides afterwards.
  EXPECT_FALSE(hold.settle());
  hold.release();
  EXPECT_TRUE(hold.take_released().empty());
}

TEST(CallbackHold, KeepsAnIdentifiedBodyWholeUntilReleased) {
  CallbackHold hold(CallbackMode::Hold);
  fill_to_the_bound(hold);
  ASSERT_TRUE(hold.settle());
  // The download waits at the bound until the opener decides.
  std::future<Admission> past_the_bound =
      std::async(std::launch::async, [&] { return hold.admit_body("y", 1); });
  hold.release();
  EXPECT_EQ(past_the_bound.get(), Admission::Deliver);
  EXPECT_FALSE(hold.gave_up());
  std::vector<CallbackHold::Call> held = hold.take_released();
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(held.front().status);
  EXPECT_EQ(held.size(), 1 + CallbackHold::kMaxHeldBytes / (64 * 1024));
}

}  // namespace
}  // namespace tolvera::audio
