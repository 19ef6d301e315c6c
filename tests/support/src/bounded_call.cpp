// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/bounded_call.h"

#include <cstdio>
#include <cstdlib>

namespace tolvera::testing {

// Runs a call on a thread of its own, so that a test can wait for it with a limit and go on if it
// blocks. The thread sets returned_ and ended_ under mutex_ and signals changed_, which the wait
// functions sleep on. A call still running when the object goes away gets give_up_after_ more,
// then the whole process is ended.
BoundedCall::BoundedCall(std::string what, std::function<void()> call,
                         std::chrono::milliseconds give_up_after)
    : what_(std::move(what)), give_up_after_(give_up_after), started_(Clock::now()) {
  thread_ = std::thread([this, call = std::move(call)] {
    call();
    std::lock_guard lock(mutex_);
    returned_ = true;
    ended_ = Clock::now();
    changed_.notify_all();
  });
}

void abandon_blocked_test(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr,
               "\n%s, and nothing the test did unblocked it: it is stuck for "
               "good or for longer than the test can wait. Ending the test "
               "process, which cannot go on with a thread blocked.\n",
               what.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, which could wait for the blocked thread; it need
  // not flush streams either, hence the fflush calls.
  std::_Exit(EXIT_FAILURE);
}

BoundedCall::~BoundedCall() {
  if (!wait_for(give_up_after_)) {
    char took[64];
    std::snprintf(took, sizeof took, " has not returned after %.1f s",
                  std::chrono::duration<double>(Clock::now() - started_).count());
    abandon_blocked_test(what_ + took);
  }
  thread_.join();
}

bool BoundedCall::wait_for(std::chrono::milliseconds timeout) const {
  return wait_until(Clock::now() + timeout);
}

bool BoundedCall::wait_until(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return returned_; });
}

bool BoundedCall::returned() const {
  std::lock_guard lock(mutex_);
  return returned_;
}

BoundedCall::Clock::duration BoundedCall::duration() const {
  std::lock_guard lock(mutex_);
  return (returned_ ? ended_ : Clock::now()) - started_;
}

}  // namespace tolvera::testing
