// SPDX-License-Identifier: GPL-3.0-or-later
// What the test process uses: CPU time over all its threads or those of
// one name, its threads by name, its Unix-domain sockets, and memory.
#ifndef TOLVERA_TESTING_PROCESS_USAGE_H
#define TOLVERA_TESTING_PROCESS_USAGE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvera::testing {

// User and system CPU time of every thread of the process so far.
std::chrono::duration<double> process_cpu_time();

// Threads of the process whose name starts with prefix right now, and the
// user and system CPU time they have used so far (from /proc/self/task:
// getrusage() tells only of the calling thread or of all of them).
int threads_named(const std::string& prefix);
std::chrono::duration<double> cpu_time_of_threads_named(const std::string& prefix);

// The process's open Unix-domain sockets right now (its descriptors that
// /proc/net/unix lists): a client of a local server, such as a sound
// server, holds one for its connection until it lets the connection go.
int unix_sockets_open();

struct MemoryUsage {
  uint64_t resident_bytes = 0;       // VmRSS
  uint64_t peak_resident_bytes = 0;  // VmHWM: the most it was resident at
};

// From /proc/self/status; zeros if it cannot be read.
MemoryUsage memory_usage();

}  // namespace tolvera::testing

#endif
