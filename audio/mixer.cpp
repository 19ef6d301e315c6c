/*
 * Sums the playing inputs into a zeroed block, limits the sum, and moves inputs that have run out
 * from inputs_ to ended_, where they wait for take_ended(). mutex_ guards both lists; the limiting
 * and the on_ended_ call come after it is released. add() and take_ended() keep ended_'s capacity
 * large enough for whatever is playing, which lets mix() retire inputs without allocating.
 */
#include "mixer.h"

#include <algorithm>
#include <cstring>

namespace tolvera::audio {

Mixer::Mixer(int channels, std::function<void()> on_ended)
    : channels_(channels), on_ended_(std::move(on_ended)) {}

void Mixer::render(void* context, float* out, size_t frames) {
  static_cast<Mixer*>(context)->mix(out, frames);
}

void Mixer::mix(float* out, size_t frames) {
  std::memset(out, 0, frames * static_cast<size_t>(channels_) * sizeof(float));
  bool any_ended = false;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < inputs_.size();) {
      if (inputs_[i]->mix_into(out, frames) == MixState::Ended) {
        // ended_ has room reserved by add(), so this never allocates here.
        ended_.push_back(std::move(inputs_[i]));
        // The next input slides into slot i, so i advances only when nothing was erased. The
        // reference lives on in ended_, so no input is destroyed here.
        inputs_.erase(inputs_.begin() + static_cast<std::ptrdiff_t>(i));
        any_ended = true;
      } else {
        ++i;
      }
    }
  }
  // Several loud streams may add up past full scale; what reaches the
  // device never does. A NaN becomes silence.
  const size_t samples = frames * static_cast<size_t>(channels_);
  for (size_t i = 0; i < samples; ++i) {
    float sample = out[i];
    out[i] = sample > 1.0f ? 1.0f : sample < -1.0f ? -1.0f : sample == sample ? sample : 0.0f;
  }
  if (any_ended && on_ended_) on_ended_();
}

std::vector<std::shared_ptr<MixerInput>> Mixer::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

bool Mixer::add(std::shared_ptr<MixerInput> input) {
  std::lock_guard lock(mutex_);
  auto same = [&](const std::shared_ptr<MixerInput>& other) {
    return other == input;
  };
  if (std::any_of(inputs_.begin(), inputs_.end(), same)) return false;
  // Room for the case where all inputs end before the next take_ended(): with 2 playing and 1
  // ended, adding one reserves 4.
  ended_.reserve(inputs_.size() + ended_.size() + 1);
  inputs_.push_back(std::move(input));
  return true;
}

bool Mixer::playing(const MixerInput* input) const {
  std::lock_guard lock(mutex_);
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const auto& other) { return other.get() == input; });
}

void Mixer::remove(const MixerInput* input) {
  std::vector<std::shared_ptr<MixerInput>> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto* list : {&inputs_, &ended_}) {
      auto middle = std::stable_partition(
          list->begin(), list->end(),
          [&](const auto& other) { return other.get() != input; });
      std::move(middle, list->end(), std::back_inserter(removed));
      list->erase(middle, list->end());
    }
  }
  // removed is released here, outside the lock.
}

std::vector<std::shared_ptr<MixerInput>> Mixer::take_ended() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MixerInput>> ended;
  ended.swap(ended_);
  // The swap took the reserved storage away, so room for the inputs still playing is made again
  // before the lock goes.
  ended_.reserve(inputs_.size());
  return ended;
}

}  // namespace tolvera::audio
