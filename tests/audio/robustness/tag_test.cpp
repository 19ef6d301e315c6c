// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v2 tags of any size, before the first frame or between frames, are
// skipped as a whole, and one that claims far more than follows it neither
// freezes the stream nor makes the library hold what it claims.
#include <cmath>

#include "robustness_helpers.h"
#include "tolvera/testing/id3v2_tags.h"
#include "tolvera/testing/process_usage.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

constexpr size_t kMiB = 1024 * 1024;

class Tags : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 2}; }
};

struct TaggedCase {
  const char* name;
  // The file as served: the 3 s, 440 Hz fixture with a tag in it.
  std::function<std::string(const std::string& tone)> body;
};

void PrintTo(const TaggedCase& c, std::ostream* out) { *out << c.name; }

class TaggedFile : public Tags, public ::testing::WithParamInterface<TaggedCase> {};

// The tone plays from start to end, and the tag's bytes are not heard; the
// download callback (which the player always passes) gets the whole file.
TEST_P(TaggedFile, PlaysTheWholeToneAndNothingElse) {
  const std::string body = GetParam().body(tt::read_fixture(kTone440));
  server.set("/x.mp3", tt::Reply::ok(body));
  int error = -1;
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/x.mp3"), 0, &log, &error);
  ASSERT_NE(stream, 0u) << "error " << error;
  size_t from = capture->frames_rendered();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_TRUE(wait_until_ended(stream, 15s));
  EXPECT_TRUE(log.wait_for_end(5s));
  EXPECT_TRUE(log.body() == body) << log.body_size() << " of " << body.size() << " bytes";
  Heard sound = heard(capture->samples_since(from));
  EXPECT_GT(sound.seconds(), 2.7);
  EXPECT_LT(sound.seconds(), 3.5) << "more than the tone: the tag was played";
  for (double at : {0.2, -1.0}) {
    SCOPED_TRACE(at < 0 ? "the last second" : "the first second");
    ToneReading tone = sound.tone(at, 0.8);
    ASSERT_GT(tone.samples, static_cast<size_t>(kRate / 2)) << "too little sound";
    EXPECT_NEAR(tone.frequency, 440, 440 * 0.005);
    EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(2.0) * 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TaggedFile,
    ::testing::Values(
        // A cover picture of 3 MiB: more than a decoder may search through
        // for a first frame, so only skipping the tag as a whole finds it.
        TaggedCase{"LeadingTagOf3MiB",
                   [](const std::string& tone) {
                     return tt::id3v2_tag(tt::Id3Version::V2_3, "Cover", 3 * kMiB) + tone;
                   }},
        // Halfway through, as a station does between two songs.
        TaggedCase{"TagOf300KiBBetweenFrames",
                   [](const std::string& tone) {
                     size_t half = static_cast<size_t>(1.5 * kFramesPerSecond);
                     return mp3_frames(tone, 0, half) +
                            tt::id3v2_tag(tt::Id3Version::V2_4, "Next", 300 * 1024) +
                            mp3_frames(tone, half);
                   }}),
    [](const auto& p) { return std::string(p.param.name); });

// Pulls at four times real time, so that the stream takes data quickly, and
// keeps only the last second of output, so that the test's own memory stays
// flat (under ThreadSanitizer, four times over with its shadow).
class LyingTag : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override {
    return {.speed = 4, .max_kept_frames = static_cast<size_t>(kRate)};
  }
};

// A station sends a second of audio, then a tag header that claims 200 MiB
// with only 4 KiB after it, then the rest of the audio; over and over, as
// fast as the library takes it. While the stream plays, calls on it answer
// at once, and the library neither gathers what the tag claims nor sets
// that much memory aside.
TEST_F(LyingTag, NeitherFreezesTheStreamNorHoldsWhatItClaims) {
  const std::string tone = tt::read_fixture(kLive880);
  size_t second = static_cast<size_t>(kFramesPerSecond);
  tt::Reply reply = tt::Reply::ok(mp3_frames(tone, 0, second) +
                                  tt::id3v2_header(tt::Id3Version::V2_4, 200 << 20) +
                                  tt::random_bytes(4096, 5) + mp3_frames(tone, second));
  reply.loop = true;
  server.set("/live", reply);
  const tt::MemoryUsage before = tt::memory_usage();
  HSTREAM stream = open(server.url("/live"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

  // Each call in turn, every 50 ms for 4 s, each allowed 200 ms, and the
  // memory checked after each. The loop stops at the first fault, before a
  // decoder that gathers the tag would have all 200 MiB and copy them.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"BASS_ChannelPlay", [stream] { BASS_ChannelPlay(stream, FALSE); }},
      {"BASS_StreamGetFilePosition",
       [stream] { BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER); }},
      {"BASS_ChannelSetAttribute",
       [stream] { BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.9f); }},
  };
  const uint64_t limit = before.peak_resident_bytes + 50 * kMiB;
  const auto start = Clock::now();
  bool faulted = false;
  for (size_t i = 0; !faulted && Clock::now() < start + 4s; ++i) {
    const auto& [name, call] = calls[i % calls.size()];
    tt::BoundedCall bounded(name, call);
    if (!bounded.wait_for(200ms)) {
      ADD_FAILURE() << name << " did not answer within 200 ms";
      faulted = true;
    }
    tt::MemoryUsage now = tt::memory_usage();
    if (now.peak_resident_bytes >= limit) {
      ADD_FAILURE() << "peak resident memory grew by "
                    << (now.peak_resident_bytes - before.peak_resident_bytes) / kMiB
                    << " MiB within "
                    << std::chrono::duration<double>(Clock::now() - start).count()
                    << " s; the server sent " << server.body_bytes_sent() / kMiB << " MiB";
      faulted = true;
    }
    // A decoder that gathers the tag on the device's thread may be in a
    // render call that lasts as long as data keeps coming; the end of the
    // data ends it.
    if (faulted) server.stop();
    std::this_thread::sleep_for(50ms);  // the pace of the calls, as above
  }
}

}  // namespace
}  // namespace tolvera::audio_tests
