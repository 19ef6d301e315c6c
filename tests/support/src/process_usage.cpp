#include "tolvera/testing/process_usage.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace tolvera::testing {

std::chrono::duration<double> process_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

MemoryUsage memory_usage() {
  MemoryUsage usage;
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    uint64_t kilobytes = 0;
    if (name == "VmRSS:" && status >> kilobytes) {
      usage.resident_bytes = kilobytes * 1024;
    } else if (name == "VmHWM:" && status >> kilobytes) {
      usage.peak_resident_bytes = kilobytes * 1024;
    }
    status.ignore(256, '\n');
  }
  return usage;
}

}  // namespace tolvera::testing
