// SPDX-License-Identifier: GPL-3.0-or-later
// The callback hold at its bound, where the download thread and the opener
// meet: a body that reaches it unidentified is given up whole, and one the
// opener has identified waits there for the release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "input/callback_hold.h"
#include "tolvera/testing/eventually.h"

namespace tolvera::audio {
namespace {

namespace tt = tolvera::testing;
using namespace std::chrono_literals;
using Admission = CallbackHold::Admission;

// Whether a thread of this process is asleep (waiting, not running).
bool asleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "tid (name) state ...": the name may hold spaces, not a ')'.
  size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.size() > name_end + 2 &&
         line[name_end + 2] == 'S';
}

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
  // The download waits at the bound until the opener decides: its thread
  // goes to sleep in the call, which does not return while the hold is
  // pending, and nothing is handed out meanwhile.
  std::atomic<pid_t> caller{0};
  std::future<Admission> past_the_bound = std::async(std::launch::async, [&] {
    caller.store(::gettid());
    return hold.admit_body("y", 1);
  });
  ASSERT_TRUE(tt::eventually([&] {
    return past_the_bound.wait_for(0s) == std::future_status::ready ||
           (caller.load() != 0 && asleep(caller.load()));
  }));
  EXPECT_EQ(past_the_bound.wait_for(0s), std::future_status::timeout)
      << "the call past the bound returned before the release";
  EXPECT_EQ(hold.decision(), CallbackHold::Decision::Pending);
  EXPECT_TRUE(hold.take_released().empty());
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
