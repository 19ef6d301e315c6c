// SPDX-License-Identifier: GPL-3.0-or-later
// A call that may block for good, run on a thread of its own so that a
// test can wait for it with a deadline and fail instead of hanging.
//
// After a timeout the test should unblock the call (stop the server it
// waits on, release a hanging lookup, free the library) and let the
// BoundedCall go out of scope: the destructor waits for the call to return.
// A thread can be neither killed nor left running behind a finished test,
// so if the call still has not returned after `give_up_after`, it is stuck
// for good (a deadlock) or for longer than the test can wait: the
// destructor says so on stderr and ends the process with a failure status,
// after flushing what the test has printed.
#ifndef TOLVERA_TESTING_BOUNDED_CALL_H
#define TOLVERA_TESTING_BOUNDED_CALL_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tolvera::testing {

class BoundedCall {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts call now. `what` names it in the message of a deadlock.
  BoundedCall(std::string what, std::function<void()> call,
              std::chrono::milliseconds give_up_after = std::chrono::seconds(20));
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Waits at most timeout (from now), or until deadline, for the call to
  // return; true once it has.
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool wait_until(Clock::time_point deadline) const;
  bool returned() const;
  // When the call started, and how long it ran (up to now while it runs).
  Clock::time_point started() const { return started_; }
  Clock::duration duration() const;

 private:
  std::string what_;
  std::chrono::milliseconds give_up_after_;
  Clock::time_point started_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool returned_ = false;
  Clock::time_point ended_;
  std::thread thread_;
};

// For a hang that nothing the test can do undoes, when the blocked thread
// is not a BoundedCall's (a library thread stuck in a callback): says on
// stderr that `what` is stuck and ends the process with a failure status,
// after flushing what the test has printed.
[[noreturn]] void abandon_blocked_test(const std::string& what);

}  // namespace tolvera::testing

#endif
