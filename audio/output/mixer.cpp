// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/mixer.h"

#include <algorithm>
#include <cstring>

namespace tolvera::audio {

// Each render pulls from the inputs in turn, adds their audio into one buffer and clamps the sum,
// while the counters kept per input and for the whole output record how far each has been
// consumed. heard_frame() later combines those counters with what the sink still holds to place
// the listener. An input moves from inputs_ to ended_ on the render thread and stays owned there
// until take_ended() or remove() lets it go. One mutex guards both lists and the counters, so a
// control call sees the state between two renders, never halfway through one.
Mixer::Mixer(int channels, std::function<void()> on_ended)
    : channels_(channels), on_ended_(std::move(on_ended)) {}

void Mixer::render(void* context, float* out, size_t frames) {
  static_cast<Mixer*>(context)->mix(out, frames);
}

void Mixer::mix(float* out, size_t frames) {
  const size_t samples = frames * static_cast<size_t>(channels_);
  // Inputs add to what is there, so the buffer must start at zero; with no input, or only paused
  // ones, the sink gets silence.
  std::memset(out, 0, samples * sizeof(float));
  bool any_ended = false;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < inputs_.size();) {
      Entry& entry = inputs_[i];
      if (entry.state == InputState::Paused) {
        ++i;
        continue;
      }
      size_t mixed = 0;
      MixState state = entry.input->mix_into(out, frames, entry.gain, &mixed);
      // The sink holds little beyond this period: a period not filled is
      // a gap.
      if (state == MixState::Playing && mixed < frames) entry.input->ran_dry();
      // last_render_at takes rendered_ before this period is added below, so it marks where the
      // period begins in the output.
      if (mixed > 0) {
        entry.taken += mixed;
        entry.last_render_at = rendered_;
        entry.last_taken = mixed;
      }
      if (state == MixState::Ended) {
        // ended_ has room reserved by add(), so this never allocates here.
        ended_.push_back(std::move(entry.input));
        // Erasing shifts the next entry into slot i, so i advances only when the entry stays.
        inputs_.erase(inputs_.begin() + static_cast<std::ptrdiff_t>(i));
        any_ended = true;
      } else {
        ++i;
      }
    }
    rendered_ += frames;
    last_render_frames_ = frames;
    last_render_end_ = std::chrono::steady_clock::now();
  }
  // Several loud streams may add up past full scale; what reaches the
  // device never does. A NaN becomes silence.
  for (size_t i = 0; i < samples; ++i) {
    float sample = out[i];
    // The negated test is true for a NaN as well as for values below -1, since comparisons with
    // NaN are false; sample != sample then tells the two apart.
    if (!(sample >= -1.0f)) sample = sample != sample ? 0.0f : -1.0f;
    out[i] = sample > 1.0f ? 1.0f : sample;
  }
  // Called after the lock is released and at most once per render, however many inputs ended.
  if (any_ended && on_ended_) on_ended_();
}

bool Mixer::add(std::shared_ptr<MixerInput> input, float gain) {
  std::lock_guard lock(mutex_);
  auto same = [&](const Entry& entry) { return entry.input == input; };
  if (std::any_of(inputs_.begin(), inputs_.end(), same)) return false;
  // Room for every input ending uncollected: with 2 playing and 1 in ended_, adding one reserves
  // 4.
  ended_.reserve(inputs_.size() + ended_.size() + 1);
  inputs_.push_back({std::move(input), gain});
  return true;
}

bool Mixer::playing(const MixerInput* input) const {
  std::lock_guard lock(mutex_);
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const Entry& entry) { return entry.input.get() == input; });
}

bool Mixer::empty() const {
  std::lock_guard lock(mutex_);
  return inputs_.empty();
}

void Mixer::set_gain(const MixerInput* input, float gain) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : inputs_) {
    if (entry.input.get() == input) entry.gain = gain;
  }
}

void Mixer::set_state(const MixerInput* input, InputState state) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : inputs_) {
    if (entry.input.get() == input) entry.state = state;
  }
}

// Example: two full renders of 1024 frames give rendered_ 2048, last_render_at 1024 and taken
// 2048. With 512 held, heard_up_to is 1536 and the result 1024 + 512 = 1536; with 1500 held, it is
// 548, behind is 476 and the result 1024 - 476 = 548.
std::optional<uint64_t> Mixer::heard_frame(const MixerInput* input,
                                           const OutputSink& sink) const {
  std::lock_guard lock(mutex_);
  uint64_t device_held = 0;
  if (last_render_frames_ > 0) {
    device_held = sink.held_frames(last_render_frames_,
                                   std::chrono::steady_clock::now() - last_render_end_);
  }
  auto found = std::find_if(inputs_.begin(), inputs_.end(),
                            [&](const Entry& entry) { return entry.input.get() == input; });
  if (found == inputs_.end()) return std::nullopt;
  const Entry& entry = *found;
  uint64_t heard_up_to = rendered_ > device_held ? rendered_ - device_held : 0;
  uint64_t before_last = entry.taken - entry.last_taken;
  if (heard_up_to >= entry.last_render_at) {
    // The min stops the count at taken when the output runs on without this input, as while it is
    // paused.
    return before_last + std::min(entry.last_taken, heard_up_to - entry.last_render_at);
  }
  // The device still holds more than the last render: the input gave
  // audio in the renders before it too.
  uint64_t behind = entry.last_render_at - heard_up_to;
  return before_last > behind ? before_last - behind : 0;
}

void Mixer::remove(const MixerInput* input) {
  std::vector<std::shared_ptr<MixerInput>> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = inputs_.begin(); entry != inputs_.end();) {
      if (entry->input.get() == input) {
        removed.push_back(std::move(entry->input));
        entry = inputs_.erase(entry);
      } else {
        ++entry;
      }
    }
    // An input that has ended but is not yet collected is dropped too, so a later take_ended()
    // does not return it.
    auto middle = std::stable_partition(
        ended_.begin(), ended_.end(),
        [&](const auto& other) { return other.get() != input; });
    std::move(middle, ended_.end(), std::back_inserter(removed));
    ended_.erase(middle, ended_.end());
  }
  // removed is released here, outside the lock.
}

std::vector<std::shared_ptr<MixerInput>> Mixer::take_ended() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MixerInput>> ended;
  ended.swap(ended_);
  // The swap leaves ended_ without its reserved room, so it is reserved again for the inputs still
  // playing, before the next render can push into it.
  ended_.reserve(inputs_.size());
  return ended;
}

std::vector<std::shared_ptr<MixerInput>> Mixer::inputs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MixerInput>> playing;
  for (const Entry& entry : inputs_) playing.push_back(entry.input);
  return playing;
}

}  // namespace tolvera::audio
