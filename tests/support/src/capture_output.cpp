// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/capture_output.h"

#include <algorithm>
#include <thread>

#include "api/testing.h"

namespace tolvera::testing {

// Stands in for the audio device: sinks call the render function and keep what it yields for tests
// to read. All sinks of one CaptureOutput share this State through a shared_ptr. Periods come from
// a clock thread when options.speed is above zero, or from pull(); either way render_period() runs
// under render_mutex, then stores the samples under mutex and signals changed. Where both locks
// are held, render_mutex is taken first. A sink has to be opened, then started, before it renders.
struct CaptureOutput::State {
  Options options;

  // Serialises rendering (clock thread or pull()) against close().
  std::mutex render_mutex;
  audio::RenderFunction render = nullptr;
  void* context = nullptr;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  audio::PcmFormat format;
  bool open = false;
  bool started = false;
  bool closing = false;
  int opens = 0;
  bool hold_close = false;
  bool close_held = false;
  std::vector<float> kept;
  size_t kept_from = 0;  // frame number of kept[0]
  size_t rendered = 0;
  std::thread clock;

  // With render_mutex held.
  void render_period(size_t frames) {
    int channels;
    {
      std::lock_guard lock(mutex);
      channels = format.channels;
    }
    // Silence first, as SDL hands its callback a cleared buffer.
    std::vector<float> buffer(frames * static_cast<size_t>(channels), 0.0f);
    // Called without mutex, so other threads can read the state while the callback works;
    // render_mutex keeps close() from clearing render and context meanwhile.
    render(context, buffer.data(), frames);
    std::lock_guard lock(mutex);
    kept.insert(kept.end(), buffer.begin(), buffer.end());
    rendered += frames;
    size_t limit = options.max_kept_frames * static_cast<size_t>(channels);
    if (kept.size() > limit) {
      // Cuts down to half the limit, so that the erase at the front comes seldom. With
      // max_kept_frames 1000 in stereo the limit is 2000 samples: at 2100 it drops (2100 - 1000) /
      // 2 = 550 frames and keeps 1000 samples.
      size_t drop = (kept.size() - limit / 2) / static_cast<size_t>(channels);
      kept.erase(kept.begin(), kept.begin() + static_cast<long>(drop * channels));
      kept_from += drop;
    }
    changed.notify_all();
  }

  void run_clock() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // A signal on changed does not end the wait unless closing is set; at the deadline a
        // period is rendered. The first deadline is now, so the first period comes at once.
        if (changed.wait_until(lock, next, [&] { return closing; })) return;
        // For example, 441 frames at 44100 Hz and speed 2 give 5 ms.
        auto period = std::chrono::duration<double>(
            static_cast<double>(options.period_frames) / format.rate /
            options.speed);
        next += std::chrono::duration_cast<Clock::duration>(period);
        // Never try to catch up on more than a few periods (a slow machine).
        next = std::max(next, Clock::now() - 4 * std::chrono::duration_cast<Clock::duration>(period));
      }
      std::lock_guard render_lock(render_mutex);
      render_period(options.period_frames);
    }
  }
};

class CaptureOutput::Sink final : public audio::OutputSink {
 public:
  explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~Sink() override { close(); }

  int open(int, audio::PcmFormat format, audio::RenderFunction render,
           void* context) override {
    std::lock_guard render_lock(state_->render_mutex);
    std::lock_guard lock(state_->mutex);
    // An attempt counts even when open_error makes it fail.
    ++state_->opens;
    if (state_->options.open_error != 0) return state_->options.open_error;
    state_->format = format;
    state_->render = render;
    state_->context = context;
    state_->open = true;
    // Left set from the last close(), this would end the next clock thread at once.
    state_->closing = false;
    state_->kept.clear();
    state_->kept_from = 0;
    state_->rendered = 0;
    opened_ = true;
    return 0;
  }

  void start() override {
    std::lock_guard lock(state_->mutex);
    if (!opened_ || state_->started) return;
    state_->started = true;
    if (state_->options.speed > 0) {
      state_->clock = std::thread([state = state_] { state->run_clock(); });
    }
  }

  void close() override {
    if (!opened_) return;
    // Cleared first, so that the destructor's close() does nothing after an explicit one.
    opened_ = false;
    std::thread clock;
    {
      std::unique_lock lock(state_->mutex);
      if (state_->hold_close) {
        state_->close_held = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return !state_->hold_close; });
        state_->close_held = false;
      }
      state_->closing = true;
      state_->changed.notify_all();
      // Taken out to be joined without mutex, which run_clock() needs to see closing. The join
      // also comes before render_mutex is locked, as the clock may still need that for a last
      // period.
      clock.swap(state_->clock);
    }
    if (clock.joinable()) clock.join();
    std::lock_guard render_lock(state_->render_mutex);
    std::lock_guard lock(state_->mutex);
    state_->open = false;
    state_->started = false;
    state_->render = nullptr;
    state_->context = nullptr;
  }

  // What it renders counts as heard at once.
  uint64_t held_frames(uint64_t, std::chrono::nanoseconds) const override { return 0; }

 private:
  std::shared_ptr<State> state_;
  bool opened_ = false;
};

CaptureOutput::CaptureOutput() : CaptureOutput(Options{}) {}

CaptureOutput::CaptureOutput(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  // The factory shares the State, so a sink that outlives this object still has it.
  audio::testing::set_output_factory(
      [state = state_]() -> std::unique_ptr<audio::OutputSink> {
        return std::make_unique<Sink>(state);
      });
}

CaptureOutput::~CaptureOutput() { audio::testing::set_output_factory({}); }

std::unique_ptr<audio::OutputSink> CaptureOutput::make_sink() const {
  return std::make_unique<Sink>(state_);
}

bool CaptureOutput::pull(size_t frames) {
  std::lock_guard render_lock(state_->render_mutex);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open || !state_->started || state_->render == nullptr) return false;
  }
  state_->render_period(frames);
  return true;
}

std::vector<float> CaptureOutput::samples() const {
  std::lock_guard lock(state_->mutex);
  return state_->kept;
}

std::vector<float> CaptureOutput::samples_since(size_t from) const {
  std::lock_guard lock(state_->mutex);
  size_t channels = static_cast<size_t>(state_->format.channels);
  // A mark older than the kept samples gives all of them. With kept_from 550 and from 600 in
  // stereo, 50 * 2 = 100 samples are skipped.
  size_t skip = from > state_->kept_from ? (from - state_->kept_from) * channels : 0;
  skip = std::min(skip, state_->kept.size());
  return {state_->kept.begin() + static_cast<long>(skip), state_->kept.end()};
}

audio::PcmFormat CaptureOutput::format() const {
  std::lock_guard lock(state_->mutex);
  return state_->format;
}

size_t CaptureOutput::frames_rendered() const {
  std::lock_guard lock(state_->mutex);
  return state_->rendered;
}

void CaptureOutput::clear() {
  std::lock_guard lock(state_->mutex);
  // Frame numbers go on past the cleared part, so marks taken from frames_rendered() stay valid.
  state_->kept_from += state_->kept.size() / static_cast<size_t>(state_->format.channels);
  state_->kept.clear();
}

bool CaptureOutput::is_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

bool CaptureOutput::started() const {
  std::lock_guard lock(state_->mutex);
  return state_->started;
}

int CaptureOutput::opens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}

bool CaptureOutput::wait_until_close_held(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->close_held; });
}

void CaptureOutput::hold_next_close() {
  std::lock_guard lock(state_->mutex);
  // Stays set until release_close(), so every close() that starts before then waits.
  state_->hold_close = true;
}

void CaptureOutput::release_close() {
  std::lock_guard lock(state_->mutex);
  state_->hold_close = false;
  state_->changed.notify_all();
}

bool CaptureOutput::wait_for_frames(size_t frames,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->rendered >= frames; });
}

}  // namespace tolvera::testing
