// SPDX-License-Identifier: GPL-3.0-or-later
// A replacement for the sound device that records what the library renders.
//
// Constructing a CaptureOutput makes BASS_Init open it instead of SDL (via
// tolvera::audio::testing::set_output_factory); destroying it restores SDL.
// Create it before BASS_Init and destroy it after BASS_Free. Once the library
// starts the sink, a clock thread pulls audio in periods at `speed` times
// real time; with speed 0 nothing is pulled until the test calls pull().
#ifndef TOLVERA_TESTING_CAPTURE_OUTPUT_H
#define TOLVERA_TESTING_CAPTURE_OUTPUT_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "output/sink.h"

namespace tolvera::testing {

class CaptureOutput {
 public:
  struct Options {
    double speed = 1.0;          // 0: manual pulls only
    size_t period_frames = 1024;
    int open_error = 0;          // nonzero: open() fails with this code
    size_t max_kept_frames = 60 * 48000;  // older frames are dropped
  };

  CaptureOutput();
  explicit CaptureOutput(Options options);
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  // A sink on this capture, for a test that builds an output itself rather
  // than through BASS_Init.
  std::unique_ptr<audio::OutputSink> make_sink() const;

  // Renders frames frames now, on the calling thread; false if the sink is
  // not open and started.
  bool pull(size_t frames);

  // Everything kept so far, interleaved, and its format.
  std::vector<float> samples() const;
  audio::PcmFormat format() const;
  // Frames rendered since the sink was opened (kept or dropped).
  size_t frames_rendered() const;
  // Frames kept from frame `from` on (counted like frames_rendered()).
  std::vector<float> samples_since(size_t from) const;
  void clear();

  bool is_open() const;
  bool started() const;
  int opens() const;

  // The sink's next close() waits until release_close(), so that a test
  // can act while the library is closing its output (as a real device's
  // close waits for its audio thread).
  void hold_next_close();
  // Waits until a close() is being held.
  bool wait_until_close_held(std::chrono::milliseconds timeout) const;
  void release_close();

  // Waits until at least `frames` frames have been rendered.
  bool wait_for_frames(size_t frames, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  class Sink;
  std::shared_ptr<State> state_;
};

}  // namespace tolvera::testing

#endif
