// SPDX-License-Identifier: GPL-3.0-or-later
// A private PulseAudio server for tests: a null sink whose monitor is
// recorded all the time.
//
// The constructor starts `pulseaudio` in a private temporary directory with
// a null sink (44.1 kHz stereo) and a socket of its own, points this
// process's PULSE_SERVER at it, and starts `parec` on the sink's monitor,
// which also keeps the sink running in real time (an idle null sink would
// stall a new stream once). The destructor stops both, restores
// PULSE_SERVER and removes the directory.
#ifndef TOLVERA_TESTING_PULSE_SERVER_H
#define TOLVERA_TESTING_PULSE_SERVER_H

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvera::testing {

class PulseServer {
 public:
  static constexpr int kRate = 44100;

  // Throws std::runtime_error if the server cannot start.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:PATH", as PULSE_SERVER takes it.
  std::string address() const { return "unix:" + socket_; }

  // Frames recorded from the monitor so far; samples_since() gives the
  // interleaved stereo samples recorded from such a mark on.
  size_t recorded_frames() const;
  // Waits (up to 10 s) until that many frames have been recorded.
  bool wait_for_frames(size_t frames) const;
  std::vector<float> samples_since(size_t frame) const;

  // Kills the server and the recorder at once, as a crash would. The
  // recording so far is kept.
  void kill_server();
  // Starts them again on the same socket; the recording goes on after the
  // gap. Throws std::runtime_error if the server cannot start.
  void start_server();
  bool running() const { return daemon_ >= 0; }

  // `pactl list sink-inputs` as text, and how many there are.
  std::string sink_inputs() const;
  int sink_input_count() const;

 private:
  pid_t spawn(const std::vector<std::string>& arguments,
              const std::string& output) const;
  std::string pactl(const std::string& arguments) const;

  std::string directory_;
  std::string socket_;
  std::string recording_;
  std::optional<std::string> previous_server_;
  pid_t daemon_ = -1;
  pid_t recorder_ = -1;
};

}  // namespace tolvera::testing

#endif
