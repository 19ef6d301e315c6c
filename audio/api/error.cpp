// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/error.h"

namespace tolvera::audio {
namespace {
// Each thread has its own code, so concurrent calls never overwrite another's.
thread_local int thread_error = 0;
}

void set_last_error(int code) { thread_error = code; }

int last_error() { return thread_error; }

}  // namespace tolvera::audio
