// Mixes the playing streams into the output.
//
// render() runs on the output's audio thread and holds the mixer's lock
// while it mixes; that lock is held elsewhere only to change the list of
// inputs, never across decoding, I/O or a wait, so the audio thread never
// waits long. The inputs only copy audio that is already decoded. The sum
// is limited to full scale. Other threads add and remove inputs at any
// time; once remove() returns, the audio thread no longer uses that input.
// Inputs that have played out move to an ended list, and on_ended (called
// on the audio thread, so it must neither block nor take a lock) tells the
// owner to collect them with take_ended().
#ifndef TOLVERA_AUDIO_MIXER_H
#define TOLVERA_AUDIO_MIXER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvera::audio {

enum class MixState { Playing, Ended };

class MixerInput {
 public:
  virtual ~MixerInput() = default;
  // Audio thread: adds up to frames frames into out, which already holds
  // the other inputs' sum. Ended once the input has nothing more to give.
  virtual MixState mix_into(float* out, size_t frames) = 0;
  // Any thread: whether frames frames are ready to mix, or the input has
  // nothing more to give.
  virtual bool ready(size_t frames) const = 0;
};

class Mixer {
 public:
  Mixer(int channels, std::function<void()> on_ended);

  // The output's render function; context is the Mixer.
  static void render(void* context, float* out, size_t frames);

  // False when the input is already playing.
  bool add(std::shared_ptr<MixerInput> input);
  bool playing(const MixerInput* input) const;
  void remove(const MixerInput* input);
  std::vector<std::shared_ptr<MixerInput>> take_ended();
  // The inputs playing now.
  std::vector<std::shared_ptr<MixerInput>> inputs() const;

 private:
  void mix(float* out, size_t frames);

  int channels_;
  std::function<void()> on_ended_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MixerInput>> inputs_;
  std::vector<std::shared_ptr<MixerInput>> ended_;
};

}  // namespace tolvera::audio

#endif
