// SPDX-License-Identifier: GPL-3.0-or-later
// Mixes the playing streams into a pull sink's buffer.
//
// render() runs on the sink's audio thread and holds the mixer's lock while
// it mixes; that lock is held elsewhere only to change the list of inputs,
// never across decoding, I/O or a wait, so the audio thread never waits
// long. The inputs only copy audio that is already decoded. The sum is
// limited to full scale. Other threads add and remove inputs at any time;
// once remove() returns, the audio thread no longer uses that input. Inputs
// that have played out move to an ended list, and on_ended (called on the
// audio thread, so it must neither block nor take a lock) tells the owner
// to collect them with take_ended(). A paused input is skipped: nothing is
// taken from it, so its own buffer keeps its audio for resume().
//
// The mixer counts what it takes from each input and what it renders in
// all, so that heard_frame() can say how far the listener has got in an
// input once the sink says how much it still holds.
#ifndef TOLVERA_AUDIO_MIXER_H
#define TOLVERA_AUDIO_MIXER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "output/sink.h"

namespace tolvera::audio {

enum class MixState { Playing, Ended };
enum class InputState { Running, Paused };

// A source of decoded audio in the output's format.
class MixerInput {
 public:
  virtual ~MixerInput() = default;
  // Output thread: adds up to frames frames, times gain, into out, which
  // may already hold other inputs' sum; *mixed (when not null) gets how
  // many it added. Ended once the input has nothing more to give.
  virtual MixState mix_into(float* out, size_t frames, float gain,
                            size_t* mixed) = 0;
  // Any thread: frames ready to mix now.
  virtual size_t ready_frames() const = 0;
  // Any thread: whether frames frames are ready, or the input has nothing
  // more to give.
  virtual bool ready(size_t frames) const = 0;
  // Output thread: what the output held of this input has run out and
  // the input gave nothing more, so the listener hears a gap. Never
  // waits.
  virtual void ran_dry() {}
};

class Mixer {
 public:
  Mixer(int channels, std::function<void()> on_ended);

  // The sink's render function; context is the Mixer.
  static void render(void* context, float* out, size_t frames);

  // False when the input is already playing.
  bool add(std::shared_ptr<MixerInput> input, float gain);
  bool playing(const MixerInput* input) const;
  bool empty() const;
  void set_gain(const MixerInput* input, float gain);
  // Takes effect from the next render on.
  void set_state(const MixerInput* input, InputState state);
  void remove(const MixerInput* input);
  // How many of input's frames have been heard, given what the sink still
  // holds of the last render; empty when input is not playing.
  std::optional<uint64_t> heard_frame(const MixerInput* input, const OutputSink& sink) const;
  std::vector<std::shared_ptr<MixerInput>> take_ended();
  // The inputs playing now.
  std::vector<std::shared_ptr<MixerInput>> inputs() const;

 private:
  struct Entry {
    std::shared_ptr<MixerInput> input;
    float gain;
    InputState state = InputState::Running;
    uint64_t taken = 0;  // frames taken from input in all
    // The last render that took anything from input: where it began in the
    // mixer's output, and how much it took (always from the render's
    // first frame on, as an input mixes into the start of the buffer).
    uint64_t last_render_at = 0;
    uint64_t last_taken = 0;
  };
  void mix(float* out, size_t frames);

  int channels_;
  std::function<void()> on_ended_;
  mutable std::mutex mutex_;
  std::vector<Entry> inputs_;
  std::vector<std::shared_ptr<MixerInput>> ended_;
  uint64_t rendered_ = 0;  // frames rendered in all
  // The last render: how long, and when it ended, read with rendered_.
  uint64_t last_render_frames_ = 0;
  std::chrono::steady_clock::time_point last_render_end_;
};

}  // namespace tolvera::audio

#endif
