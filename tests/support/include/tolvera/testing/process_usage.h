// What the test process uses: CPU time over all its threads, and memory.
#ifndef TOLVERA_TESTING_PROCESS_USAGE_H
#define TOLVERA_TESTING_PROCESS_USAGE_H

#include <chrono>
#include <cstdint>

namespace tolvera::testing {

// User and system CPU time of every thread of the process so far.
std::chrono::duration<double> process_cpu_time();

struct MemoryUsage {
  uint64_t resident_bytes = 0;       // VmRSS
  uint64_t peak_resident_bytes = 0;  // VmHWM: the most it was resident at
};

// From /proc/self/status; zeros if it cannot be read.
MemoryUsage memory_usage();

}  // namespace tolvera::testing

#endif
