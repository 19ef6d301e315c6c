// SPDX-License-Identifier: GPL-3.0-or-later
// What comes out of the output: the tone that was sent, at its pitch and
// level after rate conversion and channel mapping, mixed with other streams.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "api/tolvera.h"
#include "audio_test.h"

namespace tolvera::audio_tests {
namespace {

// Base of the tests that drive the output by hand: they pull the audio they want to examine, so
// how much has been played depends on the pulls and not on the clock.
class Sound : public AudioTest {
 protected:
  // Opens a fixture and waits until it is all downloaded, so that manual
  // pulls never outrun the network.
  HSTREAM open_fixture(const char* fixture, DWORD flags = 0) {
    std::string path = std::string("/") + fixture;
    serve(path, fixture);
    HSTREAM stream = open(server.url(path), flags);
    // A failed open is recorded but does not stop the test, because the ASSERT macros cannot be
    // used in a function that returns a value. Callers therefore check the handle for 0 themselves
    // before going on.
    EXPECT_NE(stream, 0u) << fixture << ": error " << BASS_ErrorGetCode();
    if (stream != 0) {
      EXPECT_TRUE(wait_downloaded(stream)) << fixture;
    }
    return stream;
  }
};

constexpr double kAmplitude = 0.5;
// The RMS of a sine is its peak divided by the square root of two: 0.5 gives about 0.354.
constexpr double kToneRms = kAmplitude / 1.41421356;

struct ToneCase {
  const char* fixture;
  double frequency;
};

class Pitch : public Sound, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(Pitch, ToneComesOutOnBothChannelsAtItsPitchAndLevel) {
  HSTREAM stream = open_fixture(GetParam().fixture);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(capture->format().rate, kRate);
  EXPECT_EQ(capture->format().channels, 2);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> out = pull_seconds(2.0);
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    ToneReading tone = read_tone(out, channel);
    ASSERT_GT(tone.samples, static_cast<size_t>(kRate / 2)) << "too little sound";
    // Half a percent either way, so 440 Hz may read as 437.8 to 442.2. A stream played at the
    // wrong sample rate would be off by far more.
    EXPECT_NEAR(tone.frequency, GetParam().frequency, GetParam().frequency * 0.005);
    EXPECT_NEAR(tone.rms, kToneRms, kToneRms * 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sound, Pitch,
    ::testing::Values(ToneCase{kTone440, 440}, ToneCase{kTone1000Mono22k, 1000},
                      ToneCase{kTone500Mono8k, 500}, ToneCase{kTone660At48k, 660},
                      ToneCase{kTone330Layer2, 330}, ToneCase{kTone440Id3, 440}),
    [](const auto& p) {
      // Test names may hold only letters, digits and underscores, so the fixture's name is cut at
      // its first dot. What stands before the dot has to differ between the rows, as duplicate
      // test names are refused.
      std::string name = p.param.fixture;
      return name.substr(0, name.find('.'));
    });

TEST_F(Sound, NothingPlayingIsSilence) {
  HSTREAM stream = open_fixture(kTone440);
  ASSERT_NE(stream, 0u);
  std::vector<float> out = pull_seconds(0.5);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(tt::peak(out), 0.0) << "sound from a stream that is not playing";
}

TEST_F(Sound, VolumeScalesTheLevel) {
  HSTREAM stream = open_fixture(kTone440);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.5f));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> first = pull_seconds(1.2);
  ToneReading half = read_tone(first, 0, 0.15, 0.8);
  EXPECT_NEAR(half.rms, kToneRms / 2, kToneRms * 0.05);
  EXPECT_NEAR(half.frequency, 440, 2.2);

  // Changing it while playing takes effect at once (within a period or two).
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.0f));
  // This tenth of a second may still hold sound at the old volume and is thrown away; what follows
  // must be exactly zero.
  pull_seconds(0.1);
  EXPECT_EQ(tt::peak(pull_seconds(0.3)), 0.0);
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 1.0f));
  pull_seconds(0.1);
  EXPECT_NEAR(tt::rms(tt::channel_of(pull_seconds(0.5), 2, 1)), kToneRms, kToneRms * 0.1);
}

TEST_F(Sound, AttributeErrors) {
  HSTREAM stream = open_fixture(kTone440);
  ASSERT_NE(stream, 0u);
  struct Case {
    HSTREAM handle;
    DWORD attribute;
    float value;
    int expected;
  };
  // NaN has a row of its own because every ordered comparison with it is false: a check for values
  // below zero alone would let it through.
  for (const Case& c : {Case{stream, 99, 0.5f, BASS_ERROR_OPTION},
                        Case{stream, BASS_ATTRIB_VOL, -0.5f, BASS_ERROR_PARAM},
                        Case{stream, BASS_ATTRIB_VOL, std::nanf(""), BASS_ERROR_PARAM},
                        Case{stream + 100, BASS_ATTRIB_VOL, 0.5f, BASS_ERROR_HANDLE},
                        Case{0, BASS_ATTRIB_VOL, 0.5f, BASS_ERROR_HANDLE}}) {
    SCOPED_TRACE(::testing::Message() << c.handle << " " << c.attribute << " " << c.value);
    EXPECT_FALSE(BASS_ChannelSetAttribute(c.handle, c.attribute, c.value));
    EXPECT_EQ(BASS_ErrorGetCode(), c.expected);
  }
  for (HSTREAM bad : {HSTREAM{0}, stream + 100}) {
    EXPECT_FALSE(BASS_ChannelPlay(bad, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
}

TEST_F(Sound, TwoStreamsAreMixed) {
  HSTREAM low = open_fixture(kTone440);
  HSTREAM high = open_fixture(kTone1000Mono22k);
  ASSERT_NE(low, 0u);
  ASSERT_NE(high, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(low, FALSE));
  ASSERT_TRUE(BASS_ChannelPlay(high, FALSE));
  std::vector<float> out = pull_seconds(1.5);
  for (int channel : {0, 1}) {
    std::vector<float> mono = tt::channel_of(out, 2, channel);
    auto steady = tt::steady_part(mono, kRate / 4, kRate / 2);
    ASSERT_EQ(steady.size(), static_cast<size_t>(kRate / 2));
    // Each tone at its full level: a*a/4 from the Goertzel filter.
    double expected = kAmplitude * kAmplitude / 4;
    // Power goes with the square of the amplitude, so 20 percent here allows roughly 10 percent in
    // level. Over half a second 440, 1000 and 700 Hz all make whole numbers of cycles (220, 500
    // and 350), which keeps one tone from leaking into another's reading.
    EXPECT_NEAR(tt::goertzel_power(steady, kRate, 440), expected, expected * 0.2);
    EXPECT_NEAR(tt::goertzel_power(steady, kRate, 1000), expected, expected * 0.2);
    // Neither stream holds 700 Hz, so power there would come from distortion or noise in the mix.
    EXPECT_LT(tt::goertzel_power(steady, kRate, 700), expected * 0.01);
  }
}

TEST_F(Sound, PlayingTwiceChangesNothing) {
  HSTREAM stream = open_fixture(kTone440);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> before = pull_seconds(0.8);
  EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // Even with the restart flag set, a stream that is already playing goes on from where it is; the
  // silent tail below depends on this.
  EXPECT_TRUE(BASS_ChannelPlay(stream, TRUE));
  std::vector<float> after = pull_seconds(0.8);
  ToneReading first = read_tone(before, 0, 0.15, 0.5);
  std::vector<float> left = tt::channel_of(after, 2, 0);
  EXPECT_NEAR(tt::rms(left), first.rms, first.rms * 0.1) << "played twice over";
  EXPECT_NEAR(tt::tone_frequency(left, kRate), 440, 2.2);
  // And it still ends after its three seconds, not later.
  std::vector<float> rest = pull_seconds(2.5);
  // The samples are interleaved, so kRate floats are the last half second, about 3.6 to 4.1
  // seconds after the start. A restart at 0.8 seconds would still be sounding until 3.8.
  auto tail = std::span<const float>(rest).last(static_cast<size_t>(kRate));
  EXPECT_EQ(tt::peak(tail), 0.0);
}

TEST_F(Sound, EndedStreamStaysUntilFreedAndCannotPlayAgain) {
  HSTREAM stream = open_fixture(kTone1000Mono22k);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull_seconds(4.0);
  EXPECT_TRUE(wait_until_ended(stream, 5s)) << "BASS_ChannelPlay does not say it ended";
  // The handle still answers after the end, so without the auto-free flag only the call below
  // releases it.
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), QW_ERROR);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST_F(Sound, AutoFreeStreamIsFreedAfterItPlayedOut) {
  HSTREAM stream = open_fixture(kTone1000Mono22k, BASS_STREAM_AUTOFREE);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> out = pull_seconds(1.0);
  // The bound is loose because the whole pull is measured, including any silence before the tone
  // starts.
  EXPECT_GT(tt::rms(out), kToneRms / 2) << "it did not play";
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), QW_ERROR)
      << "freed while still playing";
  pull_seconds(3.0);
  // The freeing need not be finished when the pull returns, so it is polled for. The position is
  // asked first, so that the error code read after it belongs to that call and shows that the
  // handle itself is gone.
  EXPECT_TRUE(eventually([&] {
    return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END) == QW_ERROR &&
           BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
  }, 5s)) << "never freed";
  EXPECT_FALSE(BASS_StreamFree(stream));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(Sound, AutoFreeStreamThatNeverPlaysStays) {
  HSTREAM stream = open_fixture(kTone1000Mono22k, BASS_STREAM_AUTOFREE);
  ASSERT_NE(stream, 0u);
  // As much output as the played stream gets in the test above, so only the missing play call
  // differs.
  pull_seconds(4.0);
  // All of it has arrived: an auto-free that does not wait for the stream
  // to be played out would strike at its end.
  EXPECT_TRUE(wait_downloaded(stream));
  EXPECT_TRUE(BASS_StreamFree(stream));
}

// A live stream whose server pauses: the output goes silent while the
// buffer is empty, and the tone comes back when data does.
class LiveSound : public AudioTest {
 protected:
  // The output runs by itself at twice real time, so this test waits for frames instead of pulling
  // them.
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 2}; }
};

TEST_F(LiveSound, RunningDryPausesAndResumes) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.framing = tt::Framing::Close;
  reply.stall_after = 4 * kLiveBytesPerSecond;  // more than playback waits for
  reply.stall_for = 4s;
  server.set("/live", reply);
  HSTREAM stream = open(server.url("/live"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  size_t from = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // At twice real time: about two seconds of tone, two of silence, then
  // tone.
  ASSERT_TRUE(capture->wait_for_frames(from + 14 * kRate, 20s));
  std::vector<float> left = tt::channel_of(capture->samples_since(from), 2, 0);
  size_t start = tt::first_sound(left);
  ASSERT_LT(start, left.size());
  std::span<const float> heard(left.data() + start, left.size() - start);
  EXPECT_GT(tt::longest_silence(heard), static_cast<size_t>(kRate))
      << "no pause while the server stalled";
  // Sound before and after the gap, at the tone's pitch.
  auto first = heard.subspan(kRate / 10, kRate / 2);
  EXPECT_NEAR(tt::tone_frequency(first, kRate), 880, 4.4);
  auto last = heard.last(kRate);
  EXPECT_NEAR(tt::tone_frequency(last, kRate), 880, 4.4);
  EXPECT_NEAR(tt::rms(last), kToneRms, kToneRms * 0.1) << "did not resume";
}

// Runs of sound and of silence, in frames, judged by 10 ms windows.
struct SoundRun {
  bool sound;
  size_t frames;
};

std::vector<SoundRun> SoundRuns(std::span<const float> samples) {
  constexpr size_t kWindow = kRate / 100;
  std::vector<SoundRun> runs;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    float loudest = 0;
    for (float sample : samples.subspan(at, kWindow)) loudest = std::max(loudest, std::fabs(sample));
    const bool sound = loudest > 0.01f;
    if (runs.empty() || runs.back().sound != sound) runs.push_back({sound, 0});
    runs.back().frames += kWindow;
  }
  return runs;
}

// What the wait callback saw: the stream's state and percent at each call.
struct WaitLog {
  std::mutex mutex;
  std::vector<std::pair<DWORD, int>> calls;

  static void proc(HSTREAM handle, void* user) {
    auto* log = static_cast<WaitLog*>(user);
    const DWORD active = TOLVERA_ChannelIsActive(handle);
    const int percent = TOLVERA_ChannelGetWait(handle, TOLVERA_WAIT_BUFFERED);
    std::lock_guard lock(log->mutex);
    log->calls.emplace_back(active, percent);
  }
};

// A station that sends at half the pace the output plays (the output runs
// at twice real time): the stream plays in stretches of seconds and waits
// between them, saying that it waits and how far it is, instead of giving
// the output scraps as they arrive.
TEST_F(LiveSound, AStationBelowItsPaceRebuffersInsteadOfChopping) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.loop = true;
  reply.burst = 2048;
  reply.bytes_per_second = kLiveBytesPerSecond;
  server.set("/live", reply);
  HSTREAM stream = open(server.url("/live"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  WaitLog waits;
  ASSERT_TRUE(TOLVERA_ChannelSetWaitProc(stream, &WaitLog::proc, &waits));
  const size_t from = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(capture->wait_for_frames(from + 24 * kRate, 30s));
  const std::vector<float> left = tt::channel_of(capture->samples_since(from), 2, 0);
  std::vector<SoundRun> runs = SoundRuns(left);
  // The first wait, before the first sound, and a stretch the end cut short.
  if (!runs.empty() && !runs.front().sound) runs.erase(runs.begin());
  if (!runs.empty()) runs.pop_back();
  size_t stretches = 0;
  for (const SoundRun& run : runs) {
    if (!run.sound) continue;
    ++stretches;
    EXPECT_GE(run.frames, static_cast<size_t>(kRate)) << "a chop of " << run.frames << " frames";
  }
  EXPECT_GE(stretches, 2u) << "it never waited and played on";
  std::lock_guard lock(waits.mutex);
  const bool toldWaiting = std::any_of(waits.calls.begin(), waits.calls.end(), [](const auto& call) {
    return call.first == DWORD{TOLVERA_ACTIVE_STALLED} && call.second > 0 && call.second < 100;
  });
  const bool toldPlaying = std::any_of(waits.calls.begin(), waits.calls.end(), [](const auto& call) {
    return call.first == DWORD{TOLVERA_ACTIVE_PLAYING} && call.second == 100;
  });
  EXPECT_TRUE(toldWaiting && toldPlaying) << waits.calls.size() << " calls";
}

}  // namespace
}  // namespace tolvera::audio_tests
