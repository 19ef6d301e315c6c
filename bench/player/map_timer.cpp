// SPDX-License-Identifier: GPL-3.0-or-later
// Times a program from its exec to its first top-level window being mapped
// by the X server, and reads its memory at that moment.
//
//   map_timer [--timeout SECONDS] [--smaps FILE] PROGRAM [ARGUMENTS...]
//
// It connects to $DISPLAY, asks for the root window's SubstructureNotify
// events (every MapNotify of a top-level window: with no window manager
// running, the server maps a window as soon as the client asks), and only
// then starts PROGRAM with this process's environment. The clock starts
// just before the fork and stops when the MapNotify arrives: the server
// queues the event the moment it maps the window, and this process sleeps
// in poll() on the connection, so the figure is exact to the scheduling
// delay of one wake-up (well under a millisecond on an idle machine). The
// fork and the exec of a small parent count too: about 0.2 ms.
//
// At the map the program is stopped (SIGSTOP), so that its memory is read
// at that moment rather than a little later, then killed. One line on
// standard output:
//   map_ms=12.3 cpu_ms=10.1 peak_rss_kb=45678 rss_kb=45000 start_ns=N title=NAME
// cpu_ms is the program's on-CPU time up to the map, summed over its live
// threads (/proc/PID/task/*/schedstat, in nanoseconds; a thread that has
// already ended is missing): less disturbed by a busy machine than the
// wall-clock figure. NAME is the mapped window's WM_NAME (so a caller can
// tell a main window from an error box), possibly empty. start_ns is
// the clock's reading at the start, in CLOCK_MONOTONIC nanoseconds, so
// that a caller can place the program's own marks (app/StartupMarks.h). Exit status 0; 1 when the program
// ended, failed to start or mapped nothing within the timeout (20 s by
// default); 2 on wrong arguments or no X server. --smaps copies the
// program's /proc/PID/smaps at the map into FILE, for a breakdown of its
// memory by library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, MallocFree>;

// A pipe whose write end the child loses on a successful exec: a read that
// returns 0 means the exec happened, 4 bytes are the exec's errno.
struct ExecReport {
  int read_end = -1;
  int write_end = -1;
  ~ExecReport() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

long status_field_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
  }
  return -1;
}

double on_cpu_ms(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double nanoseconds = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double running = 0;
    if (schedstat >> running) nanoseconds += running;
  }
  return nanoseconds / 1e6;
}

std::string window_name(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_property_cookie_t cookie = xcb_get_property(
      connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply) return {};
  const char* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::string name(text, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  // One word per field for the caller's parsing; a title never needs spaces here.
  for (char& character : name) {
    if (character == ' ' || character == '\n') character = '_';
  }
  return name;
}

int usage() {
  std::fprintf(stderr,
               "usage: map_timer [--timeout SECONDS] [--smaps FILE] PROGRAM [ARGUMENTS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int timeout_seconds = 20;
  const char* smaps_copy = nullptr;
  while (first + 1 < argc) {
    if (std::strcmp(argv[first], "--timeout") == 0) {
      timeout_seconds = std::atoi(argv[first + 1]);
    } else if (std::strcmp(argv[first], "--smaps") == 0) {
      smaps_copy = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (first >= argc || timeout_seconds <= 0) return usage();

  int screen_number = 0;
  Connection connection(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(connection.get())) {
    std::fprintf(stderr, "map_timer: cannot connect to the X server\n");
    return 2;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  xcb_window_t root = screens.data->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_void_cookie_t selected = xcb_change_window_attributes_checked(
      connection.get(), root, XCB_CW_EVENT_MASK, &mask);
  // A round trip: the mask is in force before the program starts.
  if (std::unique_ptr<xcb_generic_error_t, MallocFree> error{
          xcb_request_check(connection.get(), selected)}) {
    std::fprintf(stderr, "map_timer: cannot watch the root window (%d)\n", error->error_code);
    return 2;
  }

  ExecReport report;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 2;
  report.read_end = ends[0];
  report.write_end = ends[1];

  Clock::time_point started = Clock::now();
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    close(xcb_get_file_descriptor(connection.get()));
    execvp(argv[first], argv + first);
    int failure = errno;
    ssize_t written = write(report.write_end, &failure, sizeof failure);
    (void)written;
    _exit(127);
  }
  close(report.write_end);
  report.write_end = -1;
  int exec_errno = 0;
  if (read(report.read_end, &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    std::fprintf(stderr, "map_timer: cannot run %s: %s\n", argv[first], std::strerror(exec_errno));
    waitpid(child, nullptr, 0);
    return 1;
  }

  Clock::time_point deadline = started + std::chrono::seconds(timeout_seconds);
  pollfd watched{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection.get())) {
      XcbReply<xcb_generic_event_t> event(raw);
      if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
      Clock::time_point mapped = Clock::now();
      kill(child, SIGSTOP);
      auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event.get());
      long peak_kb = status_field_kb(child, "VmHWM");
      long resident_kb = status_field_kb(child, "VmRSS");
      double cpu_ms = on_cpu_ms(child);
      if (smaps_copy != nullptr) {
        std::ifstream smaps("/proc/" + std::to_string(child) + "/smaps");
        std::ofstream(smaps_copy) << smaps.rdbuf();
      }
      std::string title = window_name(connection.get(), map->window);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      double milliseconds =
          std::chrono::duration<double, std::milli>(mapped - started).count();
      const long long start_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch())
              .count();
      std::printf("map_ms=%.2f cpu_ms=%.2f peak_rss_kb=%ld rss_kb=%ld start_ns=%lld title=%s\n",
                  milliseconds, cpu_ms, peak_kb, resident_kb, start_ns, title.c_str());
      return 0;
    }
    if (xcb_connection_has_error(connection.get())) {
      std::fprintf(stderr, "map_timer: lost the X server\n");
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "map_timer: %s ended before mapping a window (status %d)\n",
                   argv[first], status);
      return 1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "map_timer: %s mapped no window within %d s\n", argv[first],
                   timeout_seconds);
      break;
    }
    // Wakes for the X connection at once; the 50 ms cap only bounds how
    // late a program that died unmapped is noticed.
    poll(&watched, 1, static_cast<int>(std::min<long>(left.count(), 50)));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return 1;
}
