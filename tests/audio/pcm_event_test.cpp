// SPDX-License-Identifier: GPL-3.0-or-later
// Events in the decoded audio: the store hands out events by frame, each
// once; and a stream decoded through the real decode loop, pulled as the
// output pulls it, yields its tags and format changes, in order, each at
// the output frame where the first sample after it lands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bass.h"
#include "pcm/pcm_event.h"
#include "pcm/pcm_event_queue.h"
#include "input/download_buffer.h"
#include "stream/opener.h"
#include "stream/playback.h"
#include "tolvera/testing/ogg_pages.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/signal.h"

namespace tolvera::audio_tests {
namespace {


namespace tt = tolvera::testing;
using audio::PcmEvent;
using audio::PcmFormat;
using audio::StreamTag;
using namespace std::chrono_literals;

// A tag with the fields a decoder reads from a stream's comments.
StreamTag song(std::string title, std::string artist = "", std::string album = "",
               std::string station = "") {
  StreamTag tag;
  tag.title = std::move(title);
  tag.artist = std::move(artist);
  tag.album = std::move(album);
  tag.station = std::move(station);
  return tag;
}

constexpr PcmFormat kOutput{44100, 2};

// One line per event, so that a failure shows both lists side by side.
std::string describe(const PcmEvent& event) {
  std::ostringstream out;
  out << "frame " << event.frame << ": ";
  if (const auto* format = std::get_if<PcmFormat>(&event.what)) {
    out << "format " << format->rate << " Hz x" << format->channels;
  } else {
    const auto& tag = std::get<StreamTag>(event.what);
    out << "tag title='" << tag.title << "' artist='" << tag.artist << "' album='"
        << tag.album << "' station='" << tag.station << "' byte " << tag.byte;
  }
  return out.str();
}

std::vector<std::string> describe_all(const std::vector<PcmEvent>& events) {
  std::vector<std::string> lines;
  for (const PcmEvent& event : events) lines.push_back(describe(event));
  return lines;
}

TEST(PcmEventQueue, GivesEventsAtOrBeforeTheFrameInOrderEachOnce) {
  audio::PcmEventQueue queue;
  const PcmEvent events[] = {{0, PcmFormat{48000, 2}},
                             {0, song("A")},
                             {100, PcmFormat{22050, 1}},
                             {100, song("B")},
                             {250, song("C")}};
  for (const PcmEvent& event : events) ASSERT_TRUE(queue.add(event));
  EXPECT_EQ(describe_all(queue.take_up_to(99)), describe_all({events[0], events[1]}));
  EXPECT_TRUE(queue.take_up_to(99).empty()) << "given twice";
  EXPECT_EQ(describe_all(queue.take_up_to(100)), describe_all({events[2], events[3]}));
  EXPECT_TRUE(queue.take_up_to(249).empty());
  EXPECT_EQ(describe_all(queue.take_up_to(std::numeric_limits<uint64_t>::max())),
            describe_all({events[4]}));
  EXPECT_TRUE(queue.take_up_to(std::numeric_limits<uint64_t>::max()).empty());
}

// Nobody asks (no reader yet, or one that stopped): the queue keeps the
// newest events, in order, and no more than its bound.
TEST(PcmEventQueue, HoldsTheNewestUpToItsBound) {
  audio::PcmEventQueue queue;
  const size_t added = audio::PcmEventQueue::kMaxHeld + 50;
  for (size_t i = 0; i < added; ++i) {
    ASSERT_TRUE(queue.add({i * 1000, song(std::to_string(i))}));
  }
  std::vector<PcmEvent> held = queue.take_up_to(std::numeric_limits<uint64_t>::max());
  ASSERT_EQ(held.size(), audio::PcmEventQueue::kMaxHeld);
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i].frame, (i + 50) * 1000);
  }
}

// An event as a stream yields it, and the output frames that had been
// taken when it was asked for, and at the ask before.
struct Seen {
  PcmEvent event;
  uint64_t taken_before = 0;
  uint64_t taken_then = 0;
};

struct Played {
  std::vector<float> audio;  // interleaved, in the output's format
  uint64_t frames_taken = 0;
  std::vector<Seen> events;
  std::vector<PcmEvent> left_over;
};

// Decodes the bytes as a finished download through Playback's decode
// thread, pulling the audio in small blocks as an output does until it
// ends, and after each block asks for the events up to the last frame
// taken.
Played play(const std::string& bytes) {
  Played played;
  auto buffer = std::make_shared<audio::DownloadBuffer>(bytes.size() + 1);
  EXPECT_EQ(buffer->write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            audio::WriteResult::Written);
  buffer->finish(BASS_OK);
  audio::Playback playback(buffer, kOutput);
  audio::IdentifiedFormat format;
  const int opened =
      audio::identify_format(*buffer, {}, std::chrono::steady_clock::now() + 5s, &format);
  EXPECT_EQ(opened, BASS_OK);
  if (opened != BASS_OK) return played;
  EXPECT_EQ(playback.adopt(std::move(format)), BASS_OK);
  EXPECT_TRUE(playback.start_decoding(5000ms, nullptr, nullptr));
  constexpr size_t kBlockFrames = 256;
  std::vector<float> block(kBlockFrames * 2);
  uint64_t asked = 0;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::fill(block.begin(), block.end(), 0.0f);
    size_t mixed = 0;
    const audio::MixState state = playback.mix_into(block.data(), kBlockFrames, 1.0f, &mixed);
    played.audio.insert(played.audio.end(), block.begin(),
                        block.begin() + static_cast<std::ptrdiff_t>(mixed * 2));
    const uint64_t taken = playback.frames_taken();
    if (taken > 0) {
      for (PcmEvent& event : playback.take_events_up_to(taken - 1)) {
        played.events.push_back({std::move(event), asked, taken});
      }
      asked = taken;
    }
    if (state == audio::MixState::Ended) break;
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "never ended";
      break;
    }
    // Decoding ahead has not caught up yet.
    if (mixed == 0) std::this_thread::yield();
  }
  played.frames_taken = playback.frames_taken();
  played.left_over = playback.take_events_up_to(std::numeric_limits<uint64_t>::max());
  playback.cancel();
  playback.join();
  return played;
}

// One link of a chained stream (or the whole of a plain one): where it
// starts in output frames, the format it changes to (none when it plays on
// in the format before it), its tag and its tone.
struct Link {
  uint64_t frame;
  std::optional<PcmFormat> format;
  StreamTag tag;
  double frequency;
};

struct EventCase {
  const char* name;
  const char* fixture;
  std::vector<Link> links;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

// Where each link of an Ogg stream begins: its beginning-of-stream page.
std::vector<uint64_t> link_starts(std::string_view bytes) {
  std::vector<uint64_t> starts;
  std::optional<tt::OggPage> page = tt::ogg_page_at(bytes, 0);
  while (page) {
    if (page->beginning) starts.push_back(page->offset);
    page = tt::ogg_page_at(bytes, page->end());
  }
  return starts;
}

// Each link's tag carries the byte where the link begins.
std::vector<PcmEvent> expected_events(const EventCase& c, std::string_view bytes) {
  const std::vector<uint64_t> starts = link_starts(bytes);
  EXPECT_EQ(starts.size(), c.links.size());
  std::vector<PcmEvent> events;
  for (size_t i = 0; i < c.links.size(); ++i) {
    const Link& link = c.links[i];
    if (link.format) events.push_back({link.frame, *link.format});
    StreamTag tag = link.tag;
    if (i < starts.size()) tag.byte = starts[i];
    events.push_back({link.frame, tag});
  }
  return events;
}

class StreamEvents : public ::testing::TestWithParam<EventCase> {};

// The frames are exact, no tolerance: each link decodes to exactly its
// length (the Ogg decoders trim to the granule positions), 44.1 kHz passes
// the converter untouched, and a resampled link's start is reckoned from
// the input frames put, 48000 of them making 44100 output frames. Where
// the resampler itself puts a sample (within a frame of that reckoning) is
// the converter's own test; here the tone after each tag's frame shows it
// is that link's audio.
TEST_P(StreamEvents, EachComesOnceInOrderAtTheFrameWhereItsAudioStarts) {
  const EventCase& c = GetParam();
  const std::string bytes = tt::read_fixture(c.fixture);
  Played played = play(bytes);
  EXPECT_EQ(played.frames_taken, played.audio.size() / 2);

  std::vector<PcmEvent> events;
  for (const Seen& seen : played.events) {
    events.push_back(seen.event);
    // Not given before the output reached its frame, and given at the
    // first ask after.
    EXPECT_GE(seen.event.frame, seen.taken_before) << describe(seen.event);
    EXPECT_LT(seen.event.frame, seen.taken_then) << describe(seen.event);
  }
  EXPECT_EQ(describe_all(events), describe_all(expected_events(c, bytes)));
  EXPECT_TRUE(played.left_over.empty()) << "events after the end, or given twice";

  const std::vector<float> left = tt::channel_of(played.audio, 2, 0);
  const std::span<const float> all(left);
  constexpr size_t kSettle = 441;  // 10 ms past a link's first sample
  constexpr size_t kWindow = 4410;
  for (const Link& link : c.links) {
    SCOPED_TRACE(::testing::Message() << "link at frame " << link.frame);
    ASSERT_GE(all.size(), link.frame + kSettle + kWindow);
    EXPECT_NEAR(tt::tone_frequency(all.subspan(link.frame + kSettle, kWindow), kOutput.rate),
                link.frequency, link.frequency * 0.01);
  }
}

const StreamTag kFirstSong = song("First song", "Tolvera", "Test tones", "Tolvera FM");

const EventCase kEventCases[] = {
    // Three one-second links with titles of their own: 44.1 kHz, then
    // 48 kHz twice (a change of rate, then none).
    {"TaggedVorbisChain",
     "chain_vorbis_tagged_3x1s.ogg",
     {{0, PcmFormat{44100, 2}, kFirstSong, 520},
      {44100, PcmFormat{48000, 2}, song("Second song", "Tolvera"), 780},
      {88200, std::nullopt, song("Third song"), 1040}}},
    // Links without a title still give their (empty) tag; the second link
    // halves the rate and is mono.
    {"UntaggedVorbisChain",
     "chain_vorbis_500_44k1_1000_22k05.ogg",
     {{0, PcmFormat{44100, 2}, StreamTag{}, 500},
      {88200, PcmFormat{22050, 1}, StreamTag{}, 1000}}},
    // OpusTags, at the start of audio resampled from 48 kHz.
    {"TaggedOpus",
     "tone650_48k_stereo_opus_tagged.opus",
     {{0, PcmFormat{48000, 2}, song("Opus song", "Tolvera", "Test tones", "Tolvera FM"),
       650}}},
    // A chained Opus stream: each link's OpusTags, the second in the
    // format of the first.
    {"TaggedOpusChain",
     "chain_opus_tagged_2x1s.opus",
     {{0, PcmFormat{48000, 2}, song("Opus song", "Tolvera", "Test tones", "Tolvera FM"), 650},
      {44100, std::nullopt, song("Second opus song", "Tolvera"), 780}}},
};

INSTANTIATE_TEST_SUITE_P(Events, StreamEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
