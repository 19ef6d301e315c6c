// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/process_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tolvera::testing {

// Reads this process's own resource use: CPU time, threads by name, open unix sockets and memory.
// Total CPU time comes from getrusage, the rest from text files under /proc, parsed anew on each
// call. The two thread queries share one walk over the task directory and differ in what they do
// per thread.
std::chrono::duration<double> process_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

namespace {

// Calls visit with the /proc directory of every thread whose name starts
// with prefix.
template <typename Visit>
void for_each_thread_named(const std::string& prefix, Visit visit) {
  std::error_code error;
  // With the error_code overload, a directory that cannot be opened gives no iterations instead of
  // an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name, so a longer prefix matches nothing.
    if (name.rfind(prefix, 0) == 0) visit(task.path());
  }
}

}  // namespace

int threads_named(const std::string& prefix) {
  int count = 0;
  for_each_thread_named(prefix, [&](const std::filesystem::path&) { ++count; });
  return count;
}

int unix_sockets_open() {
  // Each line of the table: address, reference count, protocol, flags,
  // type, state, inode, path.
  std::set<std::string> unix_inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skipped, inode;
    // Six fields are skipped so that the next one read is the inode, the key shared with the
    // descriptor links below.
    for (int i = 0; i < 6; ++i) fields >> skipped;
    if (fields >> inode) unix_inodes.insert(inode);
  }
  int count = 0;
  std::error_code error;
  for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // For "socket:[123]", 12 characters long, the substring starts at 8 and takes 12 - 9 = 3,
    // giving "123". A link that cannot be read gives an empty path, which fails the prefix test
    // before back() is called.
    const std::string target = std::filesystem::read_symlink(descriptor.path(), unreadable);
    // "socket:[INODE]"
    if (target.rfind("socket:[", 0) == 0 && target.back() == ']' &&
        unix_inodes.count(target.substr(8, target.size() - 9)) > 0) {
      ++count;
    }
  }
  return count;
}

std::chrono::duration<double> cpu_time_of_threads_named(const std::string& prefix) {
  double ticks = 0;
  for_each_thread_named(prefix, [&](const std::filesystem::path& task) {
    std::ifstream stat(task / "stat");
    std::string text;
    std::getline(stat, text);
    // A thread name may itself contain spaces and parentheses, so the fields are counted from the
    // last closing one.
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return;
    // The fields after the name: state (3rd), ..., utime (14th), stime.
    std::istringstream fields(text.substr(name_end + 2));
    std::string skipped;
    // Skips fields 3 to 13, eleven in all, which leaves utime as the next to be read.
    for (int field = 3; field < 14; ++field) fields >> skipped;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    ticks += user + system;
  });
  // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s.
  return std::chrono::duration<double>(ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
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
    // Drops the rest of the line, such as the unit, so that the next word read is a field name
    // again.
    status.ignore(256, '\n');
  }
  return usage;
}

}  // namespace tolvera::testing
