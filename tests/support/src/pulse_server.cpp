// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/pulse_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tolvera/testing/child_process.h"
#include "tolvera/testing/eventually.h"

namespace tolvera::testing {
namespace {

using namespace std::chrono_literals;

// Runs a private PulseAudio daemon with a null sink, and a parec process that records the sink's
// monitor to a file. The constructor makes a temporary directory, points PULSE_SERVER of this
// whole process at the daemon's socket and starts both children. Stream queries go through pactl,
// while audio is judged by the size and content of the recording. The destructor ends the
// children, restores the variable and removes the directory. This constant is the grace period
// handed over when each child is ended.
constexpr auto kGrace = 2s;

}  // namespace

PulseServer::PulseServer() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/tolvera-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  for (const char* sub : {"/runtime", "/config", "/home"}) {
    ::mkdir((directory_ + sub).c_str(), 0700);
  }
  socket_ = directory_ + "/pulse.sock";
  recording_ = directory_ + "/monitor.raw";
  // Saved before it is overwritten, so the destructor can tell a variable to restore from one to
  // unset.
  if (const char* previous = std::getenv("PULSE_SERVER")) previous_server_ = previous;
  ::setenv("PULSE_SERVER", address().c_str(), 1);
  start_server();
}

void PulseServer::start_server() {
  // With -n the default startup script is not loaded, so the sink and socket modules come from
  // these arguments. The idle time of -1 keeps the daemon up while no client is connected.
  daemon_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                   "--system=false", "-n", "--disable-shm=yes",
                   "--load=module-null-sink sink_name=test_sink rate=44100 channels=2",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                  directory_ + "/daemon.log");
  // A running process may not accept clients yet, so readiness means that pactl gets an answer.
  // The recorder starts only after that, since it needs a server to connect to.
  bool ready = eventually(
      [&] { return pactl("info").find("Server Name") != std::string::npos; }, 10s, 20ms);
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
  size_t before = recorded_frames();
  eventually([&] { return recorded_frames() >= before + kRate / 10; }, 10s, 20ms);
}

void PulseServer::kill_server() {
  for (pid_t* process : {&daemon_, &recorder_}) {
    // A negative pid must not reach kill: -1 would signal every process this user may signal.
    if (*process < 0) continue;
    ::kill(*process, SIGKILL);
    eventually([&] { return process_ended(*process); }, 10s, 5ms);
    *process = -1;
  }
}

PulseServer::~PulseServer() {
  end_process(recorder_, kGrace);
  end_process(daemon_, kGrace);
  if (previous_server_) {
    ::setenv("PULSE_SERVER", previous_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

pid_t PulseServer::spawn(const std::vector<std::string>& arguments,
                         const std::string& output) const {
  // The three variables are replaced so that the children use the temporary directory rather than
  // the user's own PulseAudio settings and runtime files.
  std::vector<std::string> environment =
      environment_without({"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"});
  environment.push_back("XDG_RUNTIME_DIR=" + directory_ + "/runtime");
  environment.push_back("XDG_CONFIG_HOME=" + directory_ + "/config");
  environment.push_back("HOME=" + directory_ + "/home");
  int error = 0;
  pid_t pid = spawn_process(arguments, environment, output, directory_ + "/stderr.log", &error);
  if (pid < 0) throw std::runtime_error("cannot start " + arguments[0]);
  return pid;
}

// The shell splits arguments into words, so one string can hold a command and its options. If
// pactl fails without output the text is empty, which reads as "not ready" at startup and as zero
// streams in the count.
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
  // A frame is two floats, 8 bytes, so 80000 bytes are 10000 frames. A partly written frame is
  // rounded away, and a file that does not exist yet counts as 0.
  return error ? 0 : static_cast<size_t>(size) / (2 * sizeof(float));
}

bool PulseServer::wait_for_frames(size_t frames) const {
  return eventually([&] { return recorded_frames() >= frames; }, 10s, 20ms);
}

std::vector<float> PulseServer::samples_since(size_t frame) const {
  std::ifstream file(recording_, std::ios::binary);
  // Frame 100 starts at byte 800.
  file.seekg(static_cast<std::streamoff>(frame * 2 * sizeof(float)));
  std::vector<float> samples;
  float value = 0;
  while (file.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  // The recorder may be in the middle of a frame, so a left sample without its right one is
  // dropped: 7 samples become 6.
  samples.resize(samples.size() / 2 * 2);
  return samples;
}

std::string PulseServer::sink_inputs() const { return pactl("list sink-inputs"); }

int PulseServer::sink_input_count() const {
  std::string text = pactl("list short sink-inputs");
  int lines = 0;
  // The short listing has one line per stream, so newlines give the count.
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace tolvera::testing
