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
// to collect them with take_ended().
#ifndef TOLVERA_AUDIO_MIXER_H
#define TOLVERA_AUDIO_MIXER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvera::audio {

enum class MixState { Playing, Ended };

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
  void remove(const MixerInput* input);
  std::vector<std::shared_ptr<MixerInput>> take_ended();
  // The inputs playing now.
  std::vector<std::shared_ptr<MixerInput>> inputs() const;

 private:
  struct Entry {
    std::shared_ptr<MixerInput> input;
    float gain;
  };
  void mix(float* out, size_t frames);

  int channels_;
  std::function<void()> on_ended_;
  mutable std::mutex mutex_;
  std::vector<Entry> inputs_;
  std::vector<std::shared_ptr<MixerInput>> ended_;
};

}  // namespace tolvera::audio

#endif
