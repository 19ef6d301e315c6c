// SPDX-License-Identifier: GPL-3.0-or-later
// The splicer on its own: connections made of the reconnection fixture's
// frames (each differs from every other), and what it hands on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/splice/splice.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

namespace tt = tolvera::testing;
using namespace std::chrono_literals;
using audio::BodyFraming;
using audio::ConnectionEnd;
using audio::Progress;

// The fixture's frames, in order.
const std::vector<std::string>& frames() {
  static const std::vector<std::string> all = [] {
    const std::string file = tt::read_fixture("tone880_noise_44k1_stereo_64k.mp3");
    std::vector<std::string> out;
    for (std::string_view frame : tt::split_mpeg_frames(file)) out.emplace_back(frame);
    return out;
  }();
  return all;
}

std::string run(size_t first, size_t end) {
  std::string out;
  for (size_t i = first; i < end; ++i) out += frames()[i];
  return out;
}

// Pages of a made-up format with header units, as an Ogg stream has: "P",
// a flag byte (1: header), a length byte, the payload.
std::string page(bool header, const std::string& payload) {
  return std::string("P") + (header ? '\1' : '\0') + static_cast<char>(payload.size()) + payload;
}

class PageFramer final : public audio::Framer {
 public:
  bool push(const unsigned char* data, size_t size) override {
    pending_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void finish() override {}
  audio::FrameResult next() override {
    size_t start = pending_.find('P');
    if (start == std::string::npos) {
      erased_ += pending_.size();
      pending_.clear();
      return audio::FrameResult::NeedMore;
    }
    erased_ += start;
    pending_.erase(0, start);
    if (pending_.size() < 3) return audio::FrameResult::NeedMore;
    size_t size = 3 + static_cast<unsigned char>(pending_[2]);
    if (pending_.size() < size) return audio::FrameResult::NeedMore;
    unit_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
    header_ = pending_[1] == '\1';
    unit_start_ = erased_;
    erased_ += size;
    pending_.erase(0, size);
    return audio::FrameResult::Frame;
  }
  const std::vector<unsigned char>& unit() const override { return unit_; }
  uint64_t unit_start() const override { return unit_start_; }
  bool searching() const override { return false; }
  size_t junk_since_unit() const override { return 0; }
  int bitrate_kbps() const override { return 0; }
  bool unit_is_header() const override { return header_; }

 private:
  std::string pending_;
  std::vector<unsigned char> unit_;
  uint64_t unit_start_ = 0;
  uint64_t erased_ = 0;
  bool header_ = false;
};

const audio::DecoderPlugin kPages{
    "pages", [] { return std::unique_ptr<audio::Framer>(new PageFramer); }, nullptr};
const audio::DecoderPlugin* const kPageFormats[] = {&kPages};

struct Connection {
  std::string bytes;
  ConnectionEnd end;
  uint64_t already_had = 0;  // with Bytes framing
  std::string later = {};    // arrives three seconds after bytes
};

struct Script {
  std::vector<Connection> connections;
  std::string expected;       // all that is handed on
  Progress last_progress;     // of the last connection
  size_t new_formats = 0;     // connections that changed the format
};

struct SpliceCase {
  const char* name;
  std::function<Script()> script;
  BodyFraming framing = BodyFraming::Units;
  bool pages = false;
  audio::SpliceLimits limits = {};
  audio::LengthNamed length = audio::LengthNamed::No;
};

void PrintTo(const SpliceCase& c, std::ostream* out) { *out << c.name; }

class Splice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(Splice, HandsOnEachUnitOnceInOrder) {
  const SpliceCase& c = GetParam();
  Script script = c.script();
  std::string handed;
  std::span<const audio::DecoderPlugin* const> formats =
      c.pages ? std::span<const audio::DecoderPlugin* const>(kPageFormats)
              : audio::decoder_plugins();
  audio::Splicer splicer(
      [&](const unsigned char* data, size_t size) {
        handed.append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      formats, c.limits);
  size_t new_formats = 0;
  splicer.on_new_format([&](const audio::DecoderPlugin&) {
    ++new_formats;
    return true;
  });
  for (size_t i = 0; i < script.connections.size(); ++i) {
    const Connection& connection = script.connections[i];
    if (i == 0) {
      splicer.start(c.framing, c.length);
    } else {
      ASSERT_TRUE(splicer.spliceable());
      splicer.resume(connection.already_had);
    }
    // In pieces, as a socket delivers them.
    const auto arrival = audio::Splicer::Clock::now();
    for (const auto& [bytes, when] : {std::pair{&connection.bytes, arrival},
                                      std::pair{&connection.later, arrival + 3s}}) {
      for (size_t at = 0; at < bytes->size(); at += 1000) {
        if (!splicer.push(reinterpret_cast<const unsigned char*>(bytes->data() + at),
                          std::min<size_t>(1000, bytes->size() - at), when)) {
          break;
        }
      }
    }
    splicer.end_connection(connection.end);
  }
  EXPECT_EQ(splicer.progress(), script.last_progress);
  EXPECT_EQ(handed.size(), script.expected.size());
  EXPECT_TRUE(handed == script.expected) << "the bytes handed on differ";
  EXPECT_EQ(new_formats, script.new_formats);
}

// A frame's first n bytes, and its last n.
std::string head_of(size_t frame, size_t n) { return frames()[frame].substr(0, n); }
std::string tail_of(size_t frame, size_t n) {
  const std::string& all = frames()[frame];
  return all.substr(all.size() - n);
}

const SpliceCase kCases[] = {
    {"OverlapIsSkipped",
     [] {
       // Cut inside frame 100; the new connection starts inside frame 59.
       return Script{{{run(0, 100) + head_of(100, 50), ConnectionEnd::Broken},
                      {tail_of(59, 30) + run(60, 160), ConnectionEnd::Broken}},
                     run(0, 160),
                     Progress::NewData};
     }},
    {"OverlapSurvivesAFalseStart",
     [] {
       // The new connection's first frames also stand earlier in the
       // history, where the frames after them differ.
       std::string first = run(0, 40) + run(90, 92) + run(40, 100);
       return Script{{{first, ConnectionEnd::Broken}, {run(90, 120), ConnectionEnd::Broken}},
                     first + run(100, 120),
                     Progress::NewData};
     }},
    {"LoopedStationIsNotHeldBackForALap",
     [] {
       // The history holds the loop twice over; the new connection's
       // frames agree with the older lap, but the overlap would need more
       // than came at once: waiting for it would hold the stream back.
       std::string lap = run(0, 100);
       return Script{{{lap + lap, ConnectionEnd::Broken},
                      {run(30, 60), ConnectionEnd::Broken, 0, run(60, 100)}},
                     lap + lap + run(30, 100),
                     Progress::NewData};
     }},
    {"NoOverlapGoesOnAtTheNewData",
     [] {
       return Script{{{run(0, 100) + head_of(100, 80), ConnectionEnd::Broken},
                      {tail_of(299, 111) + run(300, 350), ConnectionEnd::Broken}},
                     run(0, 100) + run(300, 350),
                     Progress::NewData};
     }},
    {"OverlapUpToTheLastFrameIsNothingNew",
     [] {
       return Script{{{run(0, 100), ConnectionEnd::Closed}, {run(50, 100), ConnectionEnd::Closed}},
                     run(0, 100),
                     Progress::NothingNew};
     }},
    {"ResourceStartingOverAfterTheServerClosedIt",
     [] {
       return Script{{{run(0, 200), ConnectionEnd::Closed}, {run(0, 50), ConnectionEnd::Closed}},
                     run(0, 200),
                     Progress::StartedOver};
     },
     BodyFraming::Units, false, {.history_bytes = 20 * 209}},
    {"StationRepeatingItsIntroAfterABreak",
     [] {
       // After a break (not a close) the same opening is an intro the
       // station plays every listener: it is played again.
       return Script{{{run(0, 200), ConnectionEnd::Broken}, {run(0, 50), ConnectionEnd::Broken}},
                     run(0, 200) + run(0, 50),
                     Progress::NewData};
     },
     BodyFraming::Units, false, {.history_bytes = 20 * 209}},
    {"LongFileStartingOverAfterABreak",
     [] {
       // A body that named a length too long to keep whole, asked for
       // again, comes from its start: it has ended rather than broken.
       return Script{{{run(0, 200), ConnectionEnd::Broken}, {run(0, 50), ConnectionEnd::Broken}},
                     run(0, 200),
                     Progress::StartedOver};
     },
     BodyFraming::Units, false, {.history_bytes = 20 * 209}, audio::LengthNamed::Yes},
    {"CompleteBodyKeepsWhatFollowsItsLastFrame",
     [] {
       std::string tag = "TAG" + std::string(125, 'x');
       return Script{{{run(0, 20) + tag, ConnectionEnd::Complete}}, run(0, 20) + tag,
                     Progress::NewData};
     }},
    {"HeaderPagesSentAgainAreSkipped",
     [] {
       std::string headers = page(true, "ident") + page(true, "setup");
       std::string audio_pages;
       std::vector<std::string> pages;
       for (int i = 0; i < 20; ++i) pages.push_back(page(false, "audio " + std::to_string(i)));
       auto pages_from = [&](int first, int end) {
         std::string out;
         for (int i = first; i < end; ++i) out += pages[static_cast<size_t>(i)];
         return out;
       };
       return Script{{{headers + pages_from(0, 10), ConnectionEnd::Broken},
                      {headers + pages_from(6, 20), ConnectionEnd::Broken}},
                     headers + pages_from(0, 20),
                     Progress::NewData};
     },
     BodyFraming::Units, true},
    {"ChainedStreamSentAgainIsNothingNew",
     [] {
       // Two links, each with its header page: the second link's header
       // is matched among the audio, not taken for a new stream.
       std::string chain = page(true, "link one") + page(false, "one: 1") +
                           page(false, "one: 2") + page(true, "link two") +
                           page(false, "two: 1") + page(false, "two: 2");
       return Script{{{chain, ConnectionEnd::Closed}, {chain, ConnectionEnd::Closed}}, chain,
                     Progress::NothingNew};
     },
     BodyFraming::Units, true},
    {"AnotherFormatGoesOnAtItsFirstUnit",
     [] {
       // MP3, then AAC after junk and a partial frame, then MP3 again: each
       // change starts at the new format's first whole unit, whatever the
       // history held.
       const std::string aac = tt::read_fixture("tone880_44k1_stereo_64k.aac");
       return Script{{{run(0, 100) + head_of(100, 50), ConnectionEnd::Broken},
                      {"<html>" + aac.substr(0, 8000), ConnectionEnd::Complete},
                      {tail_of(10, 30) + run(11, 60), ConnectionEnd::Broken}},
                     run(0, 100) + aac.substr(0, 8000) + run(11, 60),
                     Progress::NewData,
                     2};
     }},
    {"LaterConnectionOfJunkIsUnusable",
     [] {
       return Script{{{run(0, 100), ConnectionEnd::Broken},
                      {tt::random_bytes(300 * 1024, 7), ConnectionEnd::Broken}},
                     run(0, 100),
                     Progress::Unusable};
     }},
    {"WholeFileAgainSkipsTheBytesHad",
     [] {
       std::string file = run(0, 30);
       return Script{{{file.substr(0, 2500), ConnectionEnd::Broken},
                      {file, ConnectionEnd::Complete, 2500}},
                     file,
                     Progress::NewData};
     },
     BodyFraming::Bytes},
};

INSTANTIATE_TEST_SUITE_P(Splice, Splice, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A tag found in band (an ICY title) is keyed to next_byte() as its
// connection's bytes arrive: on the first connection, and on a later one
// once its first new unit has been handed on, the byte of the joined
// stream where the next byte lands; before that (the overlap, and the
// first new unit while it is held), where the stream goes on.
TEST(SpliceNextByte, SaysWhereTheNextByteLandsInTheJoinedStream) {
  audio::Splicer splicer([](const unsigned char*, size_t) { return true; },
                         audio::decoder_plugins());
  auto push_frames = [&](size_t first, size_t end, auto expected_at) {
    for (size_t i = first; i < end; ++i) {
      EXPECT_EQ(splicer.next_byte(), expected_at(i)) << "before frame " << i;
      const std::string& frame = frames()[i];
      ASSERT_TRUE(splicer.push(reinterpret_cast<const unsigned char*>(frame.data()), frame.size(),
                               audio::Splicer::Clock::now()));
    }
  };
  splicer.start(BodyFraming::Units);
  push_frames(0, 20, [](size_t i) { return run(0, i).size(); });
  splicer.end_connection(ConnectionEnd::Broken);
  const uint64_t stream_end = splicer.handed_on();
  ASSERT_EQ(stream_end, run(0, 20).size());
  splicer.resume(0);
  push_frames(10, 40, [&](size_t i) -> uint64_t {
    return i <= 21 ? stream_end : run(0, i).size();
  });
  EXPECT_EQ(splicer.progress(), Progress::NewData);
}

}  // namespace
}  // namespace tolvera::audio_tests
