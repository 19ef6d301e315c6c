// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/eventually.h"

#include <thread>

namespace tolvera::testing {

// Polls a condition until it holds or time is up. It is tested at least once, even with a zero
// timeout, and again after the last, shortened sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(every, deadline - now));
  }
}

}  // namespace tolvera::testing
