// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupMarks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The file named by TOLVERA_STARTUP_MARKS, or null; read once.
const char* MarksFile() {
  static const char* const file = [] {
    const char* named = std::getenv("TOLVERA_STARTUP_MARKS");
    return named != nullptr && named[0] != '\0' ? named : nullptr;
  }();
  return file;
}

long PeakResidentKilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      peak = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return peak;
}

}  // namespace

void MarkStartup(const char* name) {
  const char* file = MarksFile();
  if (file == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  char line[160];
  const int length = std::snprintf(line, sizeof line, "%s %lld %ld\n", name, nanoseconds,
                                   PeakResidentKilobytes());
  if (length <= 0 || static_cast<size_t>(length) >= sizeof line) return;
  // One write of a whole line with O_APPEND: lines from two threads never mix.
  const int descriptor = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const ssize_t written = write(descriptor, line, static_cast<size_t>(length));
  (void)written;  // a benchmark's aid: a lost line only leaves a gap
  close(descriptor);
}
