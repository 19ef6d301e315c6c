#include "tolvera/testing/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolvera::testing {
namespace {

using namespace std::chrono_literals;

void end_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

PulseServer::PulseServer() {
  char pattern[] = "/tmp/tolvera-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  for (const char* sub : {"/runtime", "/config", "/home"}) {
    ::mkdir((directory_ + sub).c_str(), 0700);
  }
  socket_ = directory_ + "/pulse.sock";
  recording_ = directory_ + "/monitor.raw";
  if (const char* previous = std::getenv("PULSE_SERVER")) previous_server_ = previous;

  daemon_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                   "--system=false", "-n", "--disable-shm=yes",
                   "--load=module-null-sink sink_name=test_sink rate=44100 channels=2",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                  directory_ + "/daemon.log");
  ::setenv("PULSE_SERVER", address().c_str(), 1);
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    std::this_thread::sleep_for(20ms);
    ready = pactl("info").find("Server Name") != std::string::npos;
  }
  if (!ready) {
    std::ifstream log(directory_ + "/daemon.log");
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error("pulseaudio did not start: " + text.str());
  }
  recorder_ = spawn({"parec", "--raw", "--format=float32le", "--rate=44100",
                     "--channels=2", "--latency-msec=20", "-d", "test_sink.monitor"},
                    recording_);
  // The sink leaves its idle state with a stall of up to two seconds; once
  // the monitor delivers, it runs in real time.
  for (int i = 0; i < 500 && recorded_frames() < kRate / 10; ++i) {
    std::this_thread::sleep_for(20ms);
  }
}

PulseServer::~PulseServer() {
  end_process(recorder_);
  end_process(daemon_);
  if (previous_server_) {
    ::setenv("PULSE_SERVER", previous_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

pid_t PulseServer::spawn(const std::vector<std::string>& arguments,
                         const std::string& output) const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("XDG_RUNTIME_DIR=", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        text.rfind("HOME=", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("XDG_RUNTIME_DIR=" + directory_ + "/runtime");
  environment.push_back("XDG_CONFIG_HOME=" + directory_ + "/config");
  environment.push_back("HOME=" + directory_ + "/home");
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (directory_ + "/stderr.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("cannot start " + arguments[0]);
  return pid;
}

std::string PulseServer::pactl(const std::string& arguments) const {
  std::string command = "PULSE_SERVER='" + address() + "' pactl " + arguments + " 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    ::pclose(pipe);
  }
  return text;
}

size_t PulseServer::recorded_frames() const {
  std::error_code error;
  auto size = std::filesystem::file_size(recording_, error);
  return error ? 0 : static_cast<size_t>(size) / (2 * sizeof(float));
}

bool PulseServer::wait_for_frames(size_t frames) const {
  for (int i = 0; i < 500; ++i) {
    if (recorded_frames() >= frames) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<float> PulseServer::samples_since(size_t frame) const {
  std::ifstream file(recording_, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(frame * 2 * sizeof(float)));
  std::vector<float> samples;
  float value = 0;
  while (file.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  samples.resize(samples.size() / 2 * 2);
  return samples;
}

std::string PulseServer::sink_inputs() const { return pactl("list sink-inputs"); }

int PulseServer::sink_input_count() const {
  std::string text = pactl("list short sink-inputs");
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace tolvera::testing
