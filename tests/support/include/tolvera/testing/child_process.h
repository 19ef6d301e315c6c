// SPDX-License-Identifier: GPL-3.0-or-later
// The programs the test servers run (icecast2, ffmpeg, pulseaudio, parec):
// started with an environment of the caller's choosing and their output in
// files, and ended again, politely first.
#ifndef TOLVERA_TESTING_CHILD_PROCESS_H
#define TOLVERA_TESTING_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvera::testing {

// This process's environment ("NAME=value" entries) without the variables
// named here; names compare without regard to case.
std::vector<std::string> environment_without(std::initializer_list<std::string_view> names);

// Starts arguments[0], looked up on PATH, with `environment`, reading from
// /dev/null and appending its standard output to `output_path` and its
// standard error to `error_path` (created if missing). Its process id, or -1
// with *error set to the errno value of the failure.
pid_t spawn_process(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment,
                    const std::string& output_path, const std::string& error_path,
                    int* error);

// Sends SIGTERM, waits up to `grace` for the process to end, then kills it
// and reaps it. Does nothing for a pid of 0 or less.
void end_process(pid_t pid, std::chrono::milliseconds grace);

// Whether the child has ended (or is no child of this process); reaps it.
bool process_ended(pid_t pid);

}  // namespace tolvera::testing

#endif
