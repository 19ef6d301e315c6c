// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs themselves, driven directly: pause keeps a source's place and
// resume goes on from it, stop drops it, and heard_frame says how far the
// listener has got. Each case runs on the mixer output with the capture
// sink (pulled by hand) and on the PulseAudio output on a private server
// whose null sink's monitor is recorded.
//
// The source is a counter: each frame carries its own number, so the
// recording shows exactly which frames were heard, in which order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "output/output.h"
#include "tolvera/testing/bounded_call.h"
#include "tolvera/testing/capture_output.h"
#include "tolvera/testing/pulse_server.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;
namespace tt = tolvera::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr audio::PcmFormat kFormat{kRate, 2};
constexpr uint64_t kTenth = kRate / 10;
// Frame n is (1 + n % kBase, 1 + n / kBase % kBase) in 16-bit steps, so
// that silence (0) is never a frame and 16-bit output keeps every value.
constexpr uint64_t kBase = 32000;

// Counts up; any thread may read how much was taken. A dry one has
// nothing ready, as a stream whose station is gone.
class CounterSource final : public audio::MixerInput {
 public:
  audio::MixState mix_into(float* out, size_t frames, float gain,
                           size_t* mixed) override {
    if (dry_.load()) {
      if (mixed != nullptr) *mixed = 0;
      return audio::MixState::Playing;
    }
    uint64_t first = taken_.load();
    for (size_t i = 0; i < frames; ++i) {
      uint64_t frame = first + i;
      out[2 * i] += gain * static_cast<float>(1 + frame % kBase) / 32767.0f;
      out[2 * i + 1] += gain * static_cast<float>(1 + frame / kBase % kBase) / 32767.0f;
    }
    taken_.store(first + frames);
    if (mixed != nullptr) *mixed = frames;
    return audio::MixState::Playing;
  }
  size_t ready_frames() const override { return dry_.load() ? 0 : 1 << 20; }
  bool ready(size_t) const override { return !dry_.load(); }
  uint64_t taken() const { return taken_.load(); }
  void set_dry(bool dry) { dry_.store(dry); }

 private:
  std::atomic<uint64_t> taken_{0};
  std::atomic<bool> dry_{false};
};

// The frame numbers in a recording, one per frame; -1 for silence.
std::vector<int64_t> frame_numbers(const std::vector<float>& stereo, double scale) {
  std::vector<int64_t> numbers;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    long low = std::lrint(stereo[i] * scale);
    long high = std::lrint(stereo[i + 1] * scale);
    numbers.push_back(low == 0 ? -1
                               : static_cast<int64_t>(high - 1) * kBase + (low - 1));
  }
  return numbers;
}

// What a recording shows of the counter: each stretch of sound, as the
// frame numbers it began and ended with, and whether every stretch counted
// up one by one.
struct Stretch {
  int64_t first = 0;
  int64_t last = 0;
  size_t silence_before = 0;  // frames
};
struct Heard {
  std::vector<Stretch> stretches;
  bool counts_up = true;
};

Heard read_counter(const std::vector<int64_t>& numbers) {
  Heard heard;
  size_t silence = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    int64_t number = numbers[i];
    if (number < 0) {
      ++silence;
      continue;
    }
    bool continues = !heard.stretches.empty() && silence == 0;
    if (continues) {
      if (number != heard.stretches.back().last + 1) heard.counts_up = false;
      heard.stretches.back().last = number;
    } else {
      heard.stretches.push_back({number, number, silence});
    }
    silence = 0;
  }
  return heard;
}

// One output and its recording.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual std::unique_ptr<audio::Output> make_output() = 0;
  // A mark in the recording, for since().
  virtual size_t mark() const = 0;
  // Lets frames of output time pass.
  virtual void advance(uint64_t frames) = 0;
  virtual std::vector<float> since(size_t mark) const = 0;
  // What one 16-bit step is in the recording.
  virtual double scale() const = 0;
  // How many frames the recording may show twice, or miss, where a pause
  // or a resume falls, though the listener hears each frame once.
  virtual int64_t recording_slack() const = 0;
};

// The mixer output on the capture sink, pulled a period at a time.
class CaptureRig final : public Rig {
 public:
  std::unique_ptr<audio::Output> make_output() override {
    return audio::make_mixer_output(capture_.make_sink(), audio::SinkLifetime::WhileOpen,
                                    nullptr);
  }
  size_t mark() const override { return capture_.frames_rendered(); }
  void advance(uint64_t frames) override {
    for (uint64_t done = 0; done < frames; done += kPeriod) capture_.pull(kPeriod);
  }
  std::vector<float> since(size_t mark) const override {
    return capture_.samples_since(mark);
  }
  double scale() const override { return 32767.0; }
  int64_t recording_slack() const override { return 0; }

 private:
  static constexpr size_t kPeriod = 1024;
  tt::CaptureOutput capture_{{.speed = 0}};
};

// The PulseAudio output on a private server, in real time.
class PulseRig final : public Rig {
 public:
  std::unique_ptr<audio::Output> make_output() override {
    return audio::make_pulse_output(nullptr);
  }
  size_t mark() const override { return server_.recorded_frames(); }
  void advance(uint64_t frames) override {
    server_.wait_for_frames(server_.recorded_frames() + frames);
  }
  std::vector<float> since(size_t mark) const override {
    return server_.samples_since(mark);
  }
  double scale() const override { return 32768.0; }  // s16 as float32
  // On cork and uncork the server rewinds what the sink had mixed ahead
  // (as far as its monitor's recorder asks: 20 ms) and mixes it anew; a
  // device plays only the new mix, but the monitor may have passed on part
  // of the old one already, or drop part of the new one.
  int64_t recording_slack() const override { return kRate / 50; }

 private:
  tt::PulseServer server_;
};

enum class Kind { Capture, Pulse };

class OutputControl : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Capture) {
      rig = std::make_unique<CaptureRig>();
    } else {
      rig = std::make_unique<PulseRig>();
    }
    output = rig->make_output();
    ASSERT_EQ(output->open(-1, kFormat), BASS_OK);
  }
  void TearDown() override {
    if (output) output->close();
  }

  uint64_t heard() const { return output->heard_frame(source.get()).value_or(0); }

  std::unique_ptr<Rig> rig;
  std::unique_ptr<audio::Output> output;
  std::shared_ptr<CounterSource> source = std::make_shared<CounterSource>();
};

TEST_P(OutputControl, PauseSilencesItAndResumeGoesOnWithTheNextFrame) {
  size_t from = rig->mark();
  ASSERT_EQ(output->play(source, 1.0f), BASS_OK);
  rig->advance(kRate / 2);
  uint64_t heard_at_pause = heard();
  output->pause(source.get());
  EXPECT_TRUE(output->playing(source.get())) << "a paused source is still there";
  rig->advance(kRate / 4);
  uint64_t heard_while_paused = heard();
  uint64_t taken_while_paused = source->taken();
  rig->advance(kRate / 4);
  EXPECT_EQ(heard(), heard_while_paused) << "the heard position moved while paused";
  EXPECT_EQ(source->taken(), taken_while_paused) << "taken from while paused";
  output->resume(source.get());
  rig->advance(kRate / 2);

  Heard recording = read_counter(frame_numbers(rig->since(from), rig->scale()));
  ASSERT_EQ(recording.stretches.size(), 2u) << "one stretch before the pause, one after";
  EXPECT_TRUE(recording.counts_up) << "a frame was skipped or repeated";
  const Stretch& before = recording.stretches[0];
  const Stretch& after = recording.stretches[1];
  EXPECT_LE(before.last, static_cast<int64_t>(heard_at_pause + kTenth))
      << "went on for more than a tenth of a second after the pause";
  EXPECT_GE(after.silence_before, kRate / 4) << "the pause was not heard";
  EXPECT_NEAR(static_cast<double>(after.first), static_cast<double>(before.last + 1),
              static_cast<double>(rig->recording_slack()))
      << "resume did not go on with the next frame";
  EXPECT_GT(heard(), heard_while_paused);
}

TEST_P(OutputControl, StopDropsItsQueueAndNeverTakesFromItAgain) {
  size_t from = rig->mark();
  ASSERT_EQ(output->play(source, 1.0f), BASS_OK);
  rig->advance(kRate / 2);
  uint64_t heard_at_stop = heard();
  output->stop(source.get());
  uint64_t taken_at_stop = source->taken();
  EXPECT_FALSE(output->playing(source.get()));
  EXPECT_FALSE(output->heard_frame(source.get()).has_value());
  rig->advance(kRate / 2);
  EXPECT_EQ(source->taken(), taken_at_stop);

  Heard recording = read_counter(frame_numbers(rig->since(from), rig->scale()));
  ASSERT_EQ(recording.stretches.size(), 1u);
  EXPECT_TRUE(recording.counts_up);
  EXPECT_LE(recording.stretches[0].last, static_cast<int64_t>(heard_at_stop + kTenth))
      << "its queue went on playing after stop";
}

// A source that runs dry for longer than the output's longest wait between
// looks for new audio: every frame taken is heard, to the last one (the
// sound server's interpolated timing alone stops short of it by about its
// sink's latency), and the heard position then stands still; once audio is
// there again it plays on from the next frame, and heard moves on with it.
TEST_P(OutputControl, ADrySourceIsHeardToItsLastFrameAndPlaysOnWhenFedAgain) {
  const auto slack = static_cast<uint64_t>(rig->recording_slack());
  size_t from = rig->mark();
  ASSERT_EQ(output->play(source, 1.0f), BASS_OK);
  rig->advance(kRate / 2);
  source->set_dry(true);
  uint64_t taken_when_dry = source->taken();
  // Whatever the output held of it plays out (the server holds up to 3 s).
  for (int waited = 0; heard() < taken_when_dry && waited < 10; ++waited) {
    rig->advance(kRate);
  }
  uint64_t heard_when_dry = heard();
  EXPECT_EQ(heard_when_dry, taken_when_dry) << "not all of it was heard";
  rig->advance(3 * kRate / 2);
  EXPECT_EQ(heard(), heard_when_dry) << "the heard position moved while dry";
  source->set_dry(false);
  rig->advance(kRate);

  Heard recording = read_counter(frame_numbers(rig->since(from), rig->scale()));
  ASSERT_EQ(recording.stretches.size(), 2u) << "one stretch before running dry, one after";
  EXPECT_TRUE(recording.counts_up) << "a frame was skipped or repeated";
  EXPECT_NEAR(static_cast<double>(recording.stretches[1].first),
              static_cast<double>(recording.stretches[0].last + 1), static_cast<double>(slack))
      << "it did not go on with the next frame";
  EXPECT_GT(heard(), heard_when_dry);
  EXPECT_LE(heard(), source->taken());
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputControl,
                         ::testing::Values(Kind::Capture, Kind::Pulse),
                         [](const auto& kind) {
                           return kind.param == Kind::Capture ? "CaptureSink" : "PulseAudio";
                         });

// Through the capture sink, heard is what was captured: every frame taken
// has been captured as soon as the pull returns.
TEST(HeardFrame, OnTheCaptureSinkItIsWhatWasCaptured) {
  CaptureRig rig;
  auto output = rig.make_output();
  ASSERT_EQ(output->open(-1, kFormat), BASS_OK);
  auto source = std::make_shared<CounterSource>();
  EXPECT_FALSE(output->heard_frame(source.get()).has_value()) << "not playing yet";
  size_t from = rig.mark();
  ASSERT_EQ(output->play(source, 1.0f), BASS_OK);
  EXPECT_EQ(output->heard_frame(source.get()), uint64_t{0});
  for (uint64_t frames : {1024u, 4096u, 20480u}) {
    rig.advance(frames);
    std::vector<int64_t> numbers = frame_numbers(rig.since(from), rig.scale());
    uint64_t captured = static_cast<uint64_t>(
        std::count_if(numbers.begin(), numbers.end(), [](int64_t n) { return n >= 0; }));
    EXPECT_EQ(output->heard_frame(source.get()), captured);
    EXPECT_EQ(source->taken(), captured);
  }
  output->close();
}

// Through the sound server, heard runs at the pace of real time and lags
// what was taken by about what the server holds (two to three seconds).
TEST(HeardFrame, OnPulseAudioItRunsInRealTimeBehindTheServersBuffer) {
  PulseRig rig;
  auto output = rig.make_output();
  ASSERT_EQ(output->open(-1, kFormat), BASS_OK);
  auto source = std::make_shared<CounterSource>();
  ASSERT_EQ(output->play(source, 1.0f), BASS_OK);
  rig.advance(kRate);
  uint64_t first = output->heard_frame(source.get()).value_or(0);
  auto start = Clock::now();
  rig.advance(2 * kRate);
  uint64_t last = output->heard_frame(source.get()).value_or(0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double pace = static_cast<double>(last - first) / kRate / seconds;
  EXPECT_NEAR(pace, 1.0, 0.15) << (last - first) << " frames in " << seconds << " s";
  double behind = static_cast<double>(source->taken() - last) / kRate;
  EXPECT_GT(behind, 1.0) << "seconds behind what was taken";
  EXPECT_LT(behind, 3.5) << "seconds behind what was taken";
  output->close();
}

// Through SDL's device (its dummy driver here, which plays in real time),
// heard is what was mixed less the part of SDL's last buffer still to play:
// it never passes what was taken, nor falls behind by more than a buffer
// (2048 frames) and what one more callback may take between two readings.
TEST(HeardFrame, OnSdlItTrailsWhatWasTakenByAtMostItsBuffer) {
  auto output = audio::make_mixer_output(audio::make_sdl_output(),
                                         audio::SinkLifetime::WhilePlaying, nullptr);
  ASSERT_EQ(output->open(-1, kFormat), BASS_OK);
  auto source = std::make_shared<CounterSource>();
  ASSERT_EQ(output->play(source, 1.0f), BASS_OK);
  uint64_t previous = 0;
  auto deadline = Clock::now() + 10s;
  while (source->taken() < kRate / 2 && Clock::now() < deadline) {
    std::optional<uint64_t> heard = output->heard_frame(source.get());
    uint64_t taken = source->taken();
    ASSERT_TRUE(heard.has_value());
    EXPECT_LE(*heard, taken);
    EXPECT_LE(taken - *heard, 2 * 2048u);
    EXPECT_GE(*heard, previous) << "went back";
    previous = *heard;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(source->taken(), uint64_t{kRate / 2}) << "SDL's device did not play";
  EXPECT_GT(previous, 0u);
  output->close();
}

// SDL's device runs only while something plays, and opening or closing it
// waits for its audio thread: meanwhile no other call waits, and a play
// waits only for the closing to end, then opens the device again.
TEST(MixerOutputSink, WhileItsSinkClosesOtherCallsGoOnAndPlayReopensIt) {
  tt::CaptureOutput capture({.speed = 0});
  auto output = audio::make_mixer_output(capture.make_sink(),
                                         audio::SinkLifetime::WhilePlaying, nullptr);
  ASSERT_EQ(output->open(-1, kFormat), BASS_OK);
  EXPECT_FALSE(capture.is_open()) << "runs while nothing plays";
  auto first = std::make_shared<CounterSource>();
  auto second = std::make_shared<CounterSource>();
  ASSERT_EQ(output->play(first, 1.0f), BASS_OK);
  EXPECT_TRUE(capture.is_open());

  capture.hold_next_close();
  tt::BoundedCall stopping("stop", [&] { output->stop(first.get()); });
  ASSERT_TRUE(capture.wait_until_close_held(5s)) << "the last stop did not close the sink";
  {
    tt::BoundedCall others("calls while the sink closes", [&] {
      output->set_volume(first.get(), 0.5f);
      output->pause(first.get());
      output->resume(first.get());
      EXPECT_FALSE(output->playing(first.get()));
      EXPECT_FALSE(output->heard_frame(first.get()).has_value());
      EXPECT_TRUE(output->take_ended().empty());
    });
    EXPECT_TRUE(others.wait_for(2s)) << "a call waited for the sink's closing";
  }
  int played = -1;
  {
    tt::BoundedCall playing("play", [&] { played = output->play(second, 1.0f); });
    capture.release_close();
    EXPECT_TRUE(playing.wait_for(5s));
  }
  EXPECT_TRUE(stopping.wait_for(5s));
  EXPECT_EQ(played, BASS_OK);
  EXPECT_TRUE(capture.is_open()) << "play did not open the sink again";
  EXPECT_EQ(capture.opens(), 3) << "the check, the first play, the second";
  ASSERT_TRUE(capture.pull(1024));
  EXPECT_EQ(second->taken(), 1024u);
  EXPECT_EQ(first->taken(), 0u);
  output->close();
  EXPECT_FALSE(capture.is_open());
}

}  // namespace
}  // namespace tolvera::audio_tests
