// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for a state that nothing signals: a library's positions, another
// process's files or answers. Where a state has a condition variable or a
// descriptor to wait on, wait on that instead.
#ifndef TOLVERA_TESTING_EVENTUALLY_H
#define TOLVERA_TESTING_EVENTUALLY_H

#include <chrono>
#include <functional>

namespace tolvera::testing {

// Asks `condition` until it holds, every `every`, for at most `timeout`;
// whether it held. It is asked once more at the deadline, so a state that
// comes just then still counts.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(5));

}  // namespace tolvera::testing

#endif
