// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

#include "tolvera/testing/eventually.h"

// Starts child processes with a chosen environment and ends them. A caller can pass the result of
// environment_without() to spawn_process(), then hand the pid to process_ended() or end_process(),
// which reap the child so that it does not stay a zombie.
extern char** environ;

namespace tolvera::testing {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::string> environment_without(std::initializer_list<std::string_view> names) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // An entry without '=' counts as a name as a whole. Case is ignored, so HTTP_PROXY=x is
    // dropped for http_proxy.
    std::string name = lowercase(std::string_view(text).substr(0, text.find('=')));
    bool dropped = std::any_of(names.begin(), names.end(),
                               [&](std::string_view drop) { return lowercase(drop) == name; });
    if (!dropped) environment.push_back(std::move(text));
  }
  return environment;
}

pid_t spawn_process(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment,
                    const std::string& output_path, const std::string& error_path,
                    int* error) {
  std::vector<char*> argv;
  // The pointers borrow from arguments, which outlives the spawn; the array must end with a null.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno.
  int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = result;
    return -1;
  }
  return pid;
}

// Does not block: waitpid gives 0 while the child runs, and its pid when this call has just reaped
// it.
bool process_ended(pid_t pid) {
  int status = 0;
  pid_t result = ::waitpid(pid, &status, WNOHANG);
  if (result == pid) return true;
  // No such child any more: it ended and was reaped before.
  return result < 0 && errno == ECHILD;
}

void end_process(pid_t pid, std::chrono::milliseconds grace) {
  // kill() with 0 or a negative pid would signal whole process groups.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (eventually([pid] { return process_ended(pid); }, grace, std::chrono::milliseconds(10))) {
    return;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace tolvera::testing
