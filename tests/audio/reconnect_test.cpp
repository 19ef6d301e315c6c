// SPDX-License-Identifier: GPL-3.0-or-later
// A live station whose connection fails: a real icecast2 station, which
// sends every new listener its last 64 KiB at once, behind a proxy that
// breaks the connections. The station loops a file whose frames all
// differ, so the download callback's bytes show which frames arrived.
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "audio_test.h"
#include "api/testing.h"
#include "tolvera/testing/fault_proxy.h"
#include "tolvera/testing/icecast_server.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/ogg_pages.h"
#include "tolvera/testing/process_usage.h"
#include "tolvera/testing/stub_resolver.h"

namespace tolvera::audio_tests {
namespace {

using Welcome = tt::FaultProxy::Welcome;
using audio::ReconnectStep;
using audio::ReconnectTiming;

constexpr const char* kStation = "tone880_noise_44k1_stereo_64k.mp3";

// The station's frames, and where each stands in its file.
class StationFrames {
 public:
  StationFrames() {
    const std::string file = tt::read_fixture(kStation);
    for (std::string_view frame : tt::split_mpeg_frames(file)) index_.emplace(frame, count_++);
  }
  size_t count() const { return count_; }

  // The indices of the frames in a download's bytes, from its first whole
  // frame on. Junk or a partial frame after that is a fault (*problem).
  std::vector<size_t> indices(const std::string& body, std::string* problem) const {
    std::vector<size_t> out;
    size_t at = 0;
    // The first connection begins wherever the station's burst began.
    while (at < body.size() && !known_frame(body, at)) ++at;
    while (at < body.size()) {
      size_t length = frame_at(body, at);
      auto found = length > 0 ? index_.find(body.substr(at, length)) : index_.end();
      if (found == index_.end()) {
        *problem = "no whole frame of the station at byte " + std::to_string(at) + " of " +
                   std::to_string(body.size());
        return out;
      }
      out.push_back(found->second);
      at += length;
    }
    return out;
  }

 private:
  static size_t frame_at(const std::string& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0;
    size_t length =
        tt::mpeg_frame_length(reinterpret_cast<const unsigned char*>(bytes.data() + at));
    return at + length <= bytes.size() ? length : 0;
  }
  bool known_frame(const std::string& bytes, size_t at) const {
    size_t length = frame_at(bytes, at);
    return length > 0 && index_.count(bytes.substr(at, length)) > 0;
  }

  std::map<std::string, size_t> index_;
  size_t count_ = 0;
};

const StationFrames& station_frames() {
  static const StationFrames frames;
  return frames;
}

// Frames that follow each other in the looped file: runs of consecutive
// indices, as [first index, length].
std::vector<std::pair<size_t, size_t>> runs_of(const std::vector<size_t>& indices) {
  std::vector<std::pair<size_t, size_t>> runs;
  const size_t count = station_frames().count();
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i > 0 && indices[i] == (indices[i - 1] + 1) % count) {
      ++runs.back().second;
    } else {
      runs.emplace_back(indices[i], 1);
    }
  }
  return runs;
}

std::string describe(const std::vector<std::pair<size_t, size_t>>& runs) {
  std::string out;
  for (auto [first, length] : runs) {
    out += " [" + std::to_string(first) + " +" + std::to_string(length) + "]";
  }
  return out;
}

class Reconnect : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }
  // The station: the noisy tone in MP3 unless a test says otherwise.
  virtual tt::IcecastServer::Options station_options() const {
    tt::IcecastServer::Options options;
    options.mp3_file = tt::fixture_path(kStation);
    options.bitrate_kbps = 64;
    return options;
  }
  void SetUp() override {
    AudioTest::SetUp();
    tt::IcecastServer::Options options = station_options();
    mount = options.mount;
    station = std::make_unique<tt::IcecastServer>(options);
    proxy = std::make_unique<tt::FaultProxy>(station->port());
  }
  void TearDown() override {
    AudioTest::TearDown();
    audio::testing::set_reconnect_timing({});
    proxy.reset();
    station.reset();
  }
  std::string station_url() const { return proxy->url(mount); }

  // Opens the station through the proxy and plays it until the station's
  // burst has arrived and a second of it has sounded.
  HSTREAM play(DownloadLog& log, DWORD flags = BASS_STREAM_STATUS,
               size_t burst_bytes = 48 * 1024) {
    HSTREAM stream = open(station_url(), flags, &log);
    EXPECT_NE(stream, 0u) << "error " << BASS_ErrorGetCode() << "\nproxy:\n"
                          << proxy->history() << "station:\n" << station->log();
    if (stream == 0) return 0;
    from = capture->frames_rendered();
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_TRUE(log.wait_for_bytes(burst_bytes, 5s));
    EXPECT_TRUE(wait_for_sound(from, 1.0)) << "the station did not play for a second";
    return stream;
  }

  // Whether the output went on unbroken from the first sound to now.
  ::testing::AssertionResult heard_without_gap() const {
    std::vector<float> left = tt::channel_of(capture->samples_since(from), 2, 0);
    size_t start = tt::first_sound(left);
    if (start >= left.size()) return ::testing::AssertionFailure() << "nothing was heard";
    std::span<const float> heard(left.data() + start, left.size() - start);
    // A silence the length of a decoder's fade-in (the station's loop
    // point holds one), or of a moment's starvation on a loaded machine
    // under a sanitizer, is no gap; a buffer that ran dry leaves one at
    // least as long as the station takes to answer (about half a second).
    size_t longest = tt::longest_silence(heard);
    if (longest > static_cast<size_t>(kRate / 4)) {
      return ::testing::AssertionFailure()
             << "a gap of " << 1000 * longest / kRate << " ms in " << heard.size() / kRate
             << " s";
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<tt::IcecastServer> station;
  std::unique_ptr<tt::FaultProxy> proxy;
  std::string mount;
  size_t from = 0;
};

// Outages shorter than the station's burst: the stream goes on where it
// broke off, and its buffer covers the outage.
struct FaultCase {
  const char* name;
  std::function<void(tt::IcecastServer&, tt::FaultProxy&)> fault;
  DWORD timeout_ms = 5000;
  bool outage_lasts = false;  // the stream stays disconnected for a while
  const char* agent = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class AfterAFault : public Reconnect, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AfterAFault, EveryFrameArrivesOnceInOrderAndTheSoundGoesOn) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, c.timeout_ms));
  if (c.agent != nullptr) {
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, c.agent));
  }
  DownloadLog& log = new_log();
  HSTREAM stream = play(log);
  ASSERT_NE(stream, 0u);
  const size_t before = log.body_size();
  const size_t connections = proxy->accepted();
  std::atomic<bool> saw_disconnected{false};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0) {
        saw_disconnected.store(true);
      }
      std::this_thread::sleep_for(10ms);  // a look every 10 ms
    }
  });
  c.fault(*station, *proxy);
  // Reconnected (answered), then three seconds more of the station.
  bool reconnected =
      proxy->wait_for_accepted(connections + 1, 15s) &&
      eventually([&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) != 0; },
                 15s) &&
      log.wait_for_bytes(log.body_size() + 3 * kLiveBytesPerSecond, 10s);
  watching.store(false);
  watcher.join();
  ASSERT_TRUE(reconnected) << "connections " << proxy->accepted() << ", bytes "
                           << log.body_size() - before << " since the fault\nproxy:\n"
                           << proxy->history() << "station:\n" << station->log();
  if (c.outage_lasts) {
    EXPECT_TRUE(saw_disconnected.load()) << "never showed the outage";
  }
  QWORD held = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
  EXPECT_GT(held, 0);
  EXPECT_LE(held, BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
  EXPECT_TRUE(heard_without_gap());
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();

  EXPECT_EQ(log.header_calls(), 1) << "the status block came again";
  EXPECT_EQ(log.end_calls(), 0);
  std::string problem;
  std::vector<size_t> indices = station_frames().indices(log.body(), &problem);
  EXPECT_EQ(problem, "");
  auto runs = runs_of(indices);
  EXPECT_EQ(runs.size(), 1u) << "frames twice or missing:" << describe(runs);
}

const FaultCase kFaults[] = {
    {"ClosedByTheStation",
     [](tt::IcecastServer& s, tt::FaultProxy&) { ASSERT_EQ(s.kill_listeners(), 1u); }},
    {"Cut", [](tt::IcecastServer&, tt::FaultProxy& p) { p.cut(); }},
    // icecast announces a made-up length (about 211 MB) to this agent, the
    // player's, and ignores a range request.
    {"CutAfterAMadeUpLength", [](tt::IcecastServer&, tt::FaultProxy& p) { p.cut(); }, 5000,
     false, "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"},
    {"Reset", [](tt::IcecastServer&, tt::FaultProxy& p) { p.reset(); }},
    {"SilentBeyondTheTimeout", [](tt::IcecastServer&, tt::FaultProxy& p) { p.hold(); }, 1000,
     true},
    {"RefusedForAWhile",
     [](tt::IcecastServer&, tt::FaultProxy& p) {
       p.meet_new({.how = Welcome::Refuse, .lasting = 1000ms});
       p.cut();
     },
     5000, true},
    {"ServerErrorThenAnswer",
     [](tt::IcecastServer&, tt::FaultProxy& p) {
       p.meet_new({.how = Welcome::Answer,
                   .answer = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
                   .lasting = 1000ms});
       p.cut();
     },
     5000, true},
    {"NoAnswerWithinTheTimeout",
     [](tt::IcecastServer&, tt::FaultProxy& p) {
       p.meet_new({.how = Welcome::Silence, .lasting = 800ms});
       p.cut();
     },
     1000, true},
};

INSTANTIATE_TEST_SUITE_P(Reconnect, AfterAFault, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// The same splice in the other formats, stations fed by ffmpeg: AAC in
// ADTS frames (each of the file's frames differs, and ffmpeg copies them),
// and Ogg Opus, whose header pages icecast sends again on every connection
// and whose pages are numbered. The stations are on the air for longer
// than their burst reaches back, so that a new connection's header pages
// are followed by audio from the middle of the stream.
struct FormatCase {
  const char* name;
  tt::FfmpegStation station;
  // Checks a download's bytes: every unit once, in order, whole.
  std::function<void(const std::string& body, const std::string& fixture)> check;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class OtherFormats : public Reconnect, public ::testing::WithParamInterface<FormatCase> {
 protected:
  tt::IcecastServer::Options station_options() const override {
    return GetParam().station.options(8000ms);
  }
};

TEST_P(OtherFormats, CutStreamGoesOnWithEveryUnitOnce) {
  DownloadLog& log = new_log();
  // A pure tone takes far fewer bits in Vorbis than the 64 kbit/s asked.
  HSTREAM stream = play(log, BASS_STREAM_STATUS, 12 * 1024);
  ASSERT_NE(stream, 0u);
  const size_t connections = proxy->accepted();
  proxy->cut();
  ASSERT_TRUE(proxy->wait_for_accepted(connections + 1, 15s));
  ASSERT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) != 0; }, 15s));
  const size_t reconnected = log.body_size();
  EXPECT_TRUE(log.wait_for_bytes(reconnected + 1, 10s)) << "nothing after the reconnection";
  // Three seconds more of output, in which a buffer that ran dry would
  // leave its gap.
  EXPECT_TRUE(capture->wait_for_frames(capture->frames_rendered() + 3 * kRate, 10s));
  EXPECT_TRUE(heard_without_gap());
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();
  EXPECT_EQ(log.header_calls(), 1);
  GetParam().check(log.body(), GetParam().station.fixture);
}

// ADTS frames from the first whole one on, by their payload (ffmpeg
// writes the headers anew).
std::vector<std::string> adts_payloads(const std::string& bytes, std::string* problem) {
  auto frame_at = [&](size_t at) -> size_t {
    auto b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (at + 7 > bytes.size() || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return 0;
    size_t length = static_cast<size_t>((b[3] & 3) << 11 | b[4] << 3 | b[5] >> 5);
    return length >= 7 && at + length <= bytes.size() ? length : 0;
  };
  auto header_of = [&](size_t at) {
    return (bytes[at + 1] & 1) != 0 ? size_t{7} : size_t{9};
  };
  std::vector<std::string> payloads;
  size_t at = 0;
  // Three frames in a row mark the first real one.
  auto chained = [&](size_t from) {
    for (int i = 0; i < 3; ++i) {
      size_t length = frame_at(from);
      if (length == 0) return false;
      from += length;
    }
    return true;
  };
  while (at < bytes.size() && !chained(at)) ++at;
  while (at < bytes.size()) {
    size_t length = frame_at(at);
    if (length == 0) {
      *problem = "no whole ADTS frame at byte " + std::to_string(at);
      return payloads;
    }
    payloads.push_back(bytes.substr(at + header_of(at), length - header_of(at)));
    at += length;
  }
  return payloads;
}

void check_adts(const std::string& body, const std::string& fixture) {
  std::string problem;
  std::vector<std::string> file = adts_payloads(tt::read_fixture(fixture), &problem);
  ASSERT_EQ(problem, "");
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < file.size(); ++i) index.emplace(file[i], i);
  ASSERT_EQ(index.size(), file.size()) << "the fixture repeats a frame";
  std::vector<size_t> indices;
  for (const std::string& payload : adts_payloads(body, &problem)) {
    auto found = index.find(payload);
    ASSERT_NE(found, index.end()) << "a frame the station never sent";
    indices.push_back(found->second);
  }
  EXPECT_EQ(problem, "");
  size_t runs = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i == 0 || indices[i] != (indices[i - 1] + 1) % file.size()) ++runs;
  }
  EXPECT_EQ(runs, 1u) << "frames twice or missing";
  EXPECT_GT(indices.size(), 200u);
}

void check_ogg(const std::string& body, const std::string&) {
  std::vector<tt::OggPage> pages;
  size_t at = body.find("OggS");
  ASSERT_EQ(at, 0u) << "the stream does not begin with a page";
  while (at < body.size()) {
    std::optional<tt::OggPage> page = tt::ogg_page_at(body, at);
    ASSERT_TRUE(page) << "no whole page at byte " << at << " of " << body.size()
                      << " (a partial page at the end, or bytes that are no page)";
    pages.push_back(*page);
    at = page->end();
  }
  // The header pages (granule position 0) come once, first; then audio,
  // page after page, from wherever the station's burst began.
  size_t headers = 0;
  while (headers < pages.size() && (pages[headers].beginning || pages[headers].granule == 0)) {
    ++headers;
  }
  ASSERT_GE(headers, 1u);
  ASSERT_GT(pages.size(), headers + 5);  // ffmpeg puts about a second on a page
  EXPECT_TRUE(pages[0].beginning);
  EXPECT_GT(pages[headers].sequence, pages[headers - 1].sequence + 1)
      << "the burst reached back to the stream's start: no header pages came again";
  for (size_t i = headers; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(pages[i].beginning) << "headers again";
    EXPECT_EQ(pages[i].serial, pages[0].serial);
    if (i > headers) {
      EXPECT_EQ(pages[i].sequence, pages[i - 1].sequence + 1) << "pages twice or missing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reconnect, OtherFormats,
    ::testing::Values(FormatCase{"AacInAdts", tt::kAacStation, check_adts},
                      FormatCase{"OggOpus", tt::kOggOpusStation, check_ogg}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Reconnect, OutageLongerThanTheBurstGoesOnAtTheNewData) {
  audio::testing::set_reconnect_timing({.first_delay = 200ms, .max_delay = 1000ms});
  DownloadLog& log = new_log();
  HSTREAM stream = play(log);
  ASSERT_NE(stream, 0u);
  const size_t connections = proxy->accepted();
  // Longer than the burst (8 s at 64 kbit/s) and than the buffer.
  proxy->meet_new({.how = Welcome::Refuse, .lasting = 10s});
  proxy->cut();
  const size_t before = log.body_size();
  ASSERT_TRUE(proxy->wait_for_accepted(connections + 1, 20s));
  ASSERT_TRUE(log.wait_for_bytes(before + 2 * kLiveBytesPerSecond, 10s));
  // The tone is back: the last second of output holds it.
  auto recent_pitch = [&] {
    std::vector<float> recent = capture->samples_since(capture->frames_rendered() - kRate);
    return tt::tone_frequency(tt::channel_of(recent, 2, 0), kRate);
  };
  // Judged once, when it holds: a second measured again later may take in
  // the fade-in at the station's loop point, which bends the pitch.
  EXPECT_TRUE(eventually([&] { return std::abs(recent_pitch() - 880) < 4.4; }, 10s, 100ms))
      << "the last second's pitch is " << recent_pitch() << " Hz";
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();

  std::string problem;
  std::vector<size_t> indices = station_frames().indices(log.body(), &problem);
  EXPECT_EQ(problem, "") << "junk or a partial frame at the splice";
  auto runs = runs_of(indices);
  ASSERT_EQ(runs.size(), 2u) << describe(runs);
  // What the station played while unreachable, less its burst, is missing.
  size_t missing = (runs[1].first + station_frames().count() - (runs[0].first + runs[0].second)) %
                   station_frames().count();
  double missing_seconds = static_cast<double>(missing) * 1152 / kRate;
  EXPECT_GT(missing_seconds, 0.5);
  EXPECT_LT(missing_seconds, 8.0);
}

// Where retrying stops: the station is gone, or it stays unreachable.
struct StopCase {
  const char* name;
  std::function<void(tt::FaultProxy&)> fault;
  size_t attempts;                   // connections the proxy sees after the fault
  std::chrono::milliseconds within;  // from the fault to the end
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class Stops : public Reconnect, public ::testing::WithParamInterface<StopCase> {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 4}; }
};

TEST_P(Stops, TheStreamPlaysOutAndEnds) {
  const StopCase& c = GetParam();
  audio::testing::set_reconnect_timing({.give_up_after = 2000ms});
  DownloadLog& log = new_log();
  HSTREAM stream = play(log, BASS_STREAM_AUTOFREE);
  ASSERT_NE(stream, 0u);
  const size_t connections = proxy->accepted();
  auto start = Clock::now();
  c.fault(*proxy);
  ASSERT_TRUE(log.wait_for_end(c.within + 5s)) << "still trying";
  auto took = Clock::now() - start;
  EXPECT_LT(took, c.within);
  const size_t attempts = proxy->accepted() - connections;
  EXPECT_FALSE(proxy->wait_for_accepted(connections + attempts + 1, 2s))
      << "tried again after the end";
  if (c.attempts > 0) {
    EXPECT_EQ(attempts, c.attempts);
  }
  // Played out and freed, as a stream whose connection ends for good.
  EXPECT_TRUE(eventually(
      [&] {
        return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END) == QW_ERROR &&
               BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
      },
      15s));
  EXPECT_TRUE(log.ended_last());
}

const StopCase kStops[] = {
    {"NotFound",
     [](tt::FaultProxy& p) {
       p.meet_new({.how = Welcome::Answer, .answer = "HTTP/1.0 404 Not Found\r\n\r\n"});
       p.cut();
     },
     1, 3000ms},
    {"Gone",
     [](tt::FaultProxy& p) {
       p.meet_new({.how = Welcome::Answer, .answer = "HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n"});
       p.cut();
     },
     1, 3000ms},
    {"UnreachableUntilTheTimeToGiveUp",
     [](tt::FaultProxy& p) {
       p.meet_new({.how = Welcome::Reset});
       p.reset();
     },
     0, 6000ms},
};

INSTANTIATE_TEST_SUITE_P(Reconnect, Stops, ::testing::ValuesIn(kStops),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Reconnect, UnreachableStationIsRetriedWithBackOffAndTheWaitCostsNothing) {
  DownloadLog& log = new_log();
  HSTREAM stream = play(log, 0);
  ASSERT_NE(stream, 0u);
  const size_t connections = proxy->accepted();
  proxy->meet_new({.how = Welcome::Reset});
  proxy->reset();
  // The stream notices once it reads again, when its buffer has room.
  ASSERT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0; }, 5s));
  auto noticed = Clock::now();
  double cpu_before = tt::cpu_time_of_threads_named("tolvera-net").count();
  // Five attempts: at once, then after waits of 0.5, 1, 2 and 4 s, each
  // drawn within a quarter either way.
  constexpr size_t kAttempts = 5;
  ASSERT_TRUE(proxy->wait_for_accepted(connections + kAttempts, 30s));
  double cpu = tt::cpu_time_of_threads_named("tolvera-net").count() - cpu_before;
  std::vector<Clock::time_point> times = proxy->accept_times();
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(connections));
  times.resize(kAttempts);
  EXPECT_LT(times[0] - noticed, 500ms) << "the first attempt is not at once";
  for (size_t i = 1; i < kAttempts; ++i) {
    const auto wait = 500ms * (1 << (i - 1));
    const auto gap = times[i] - times[i - 1];
    using Ms = std::chrono::duration<double, std::milli>;
    // A loaded machine only adds to a wait: the upper bound has a second
    // more for that.
    EXPECT_GE(gap, wait * 3 / 4) << "attempt " << i << " after " << Ms(gap).count() << " ms";
    EXPECT_LE(gap, wait * 5 / 4 + 1s) << "attempt " << i << " after " << Ms(gap).count() << " ms";
  }
  EXPECT_LT(cpu, 0.1) << "CPU seconds of the download thread while it waits";
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
  EXPECT_EQ(log.end_calls(), 0);
}

// The steps the reconnections of streams opened from now on take, counted
// as they come, for a test that must act at one of them.
class ReconnectSteps {
 public:
  ReconnectSteps() {
    audio::testing::set_reconnect_watcher([counts = counts_](ReconnectStep step) {
      std::lock_guard lock(counts->mutex);
      ++counts->taken[step];
      counts->changed.notify_all();
    });
  }
  ~ReconnectSteps() { audio::testing::set_reconnect_watcher({}); }
  ReconnectSteps(const ReconnectSteps&) = delete;
  ReconnectSteps& operator=(const ReconnectSteps&) = delete;

  // Waits until step has been taken n times in all.
  bool wait_for(ReconnectStep step, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(counts_->mutex);
    return counts_->changed.wait_for(lock, timeout, [&] { return counts_->taken[step] >= n; });
  }

 private:
  // Shared with the watcher, which a stream's download thread may still
  // hold after the test.
  struct Counts {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<ReconnectStep, size_t> taken;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// How long a stream may take to notice a cut: it first plays what was
// already on its way, the station's burst less what the stream holds,
// about four seconds of audio at the pace of real time, and longer on a
// loaded machine.
constexpr auto kCutNoticed = 20s;

// Freeing a stream, or the library, wherever the reconnection is.
struct PhaseCase {
  const char* name;
  // Brings the stream into the phase; returns once it is there.
  std::function<void(tt::FaultProxy&, DownloadLog&, const ReconnectSteps&)> enter;
  bool held_name = false;  // the station's address needs a name lookup
  ReconnectTiming timing = {};
};

struct FreeCase {
  PhaseCase phase;
  bool whole_library;
};

void PrintTo(const FreeCase& c, std::ostream* out) {
  *out << c.phase.name << (c.whole_library ? "/Library" : "/Stream");
}

class FreeWhileReconnecting : public Reconnect,
                              public ::testing::WithParamInterface<FreeCase> {
 protected:
  void TearDown() override {
    tt::release_lookups();
    Reconnect::TearDown();
  }
};

TEST_P(FreeWhileReconnecting, IsPromptAndNoCallbackFollows) {
  const FreeCase& c = GetParam();
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 30000));
  audio::testing::set_reconnect_timing(c.phase.timing);
  std::string url = c.phase.held_name
                        ? "http://" + std::string(tt::kHeldHost) + ":" +
                              std::to_string(proxy->port()) + mount
                        : station_url();
  ReconnectSteps steps;
  DownloadLog& log = new_log();
  HSTREAM stream = open(url, 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(log.wait_for_bytes(40 * 1024, 5s));
  c.phase.enter(*proxy, log, steps);

  auto start = Clock::now();
  EXPECT_TRUE(c.whole_library ? BASS_Free() : BASS_StreamFree(stream));
  EXPECT_LT(Clock::now() - start, kPrompt);
  log.closed();
  EXPECT_TRUE(proxy->wait_until_idle(3s)) << "a connection stayed open";
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

const PhaseCase kPhases[] = {
    {"BackingOff",
     [](tt::FaultProxy& p, DownloadLog&, const ReconnectSteps& steps) {
       p.meet_new({.how = Welcome::Reset});
       p.reset();
       // The first attempt, at once, is reset too; then the stream waits
       // out the first delay, long enough that the free comes within it.
       ASSERT_TRUE(steps.wait_for(ReconnectStep::WaitingToRetry, 1, kCutNoticed));
     },
     false, {.first_delay = 60s, .max_delay = 60s}},
    {"Resolving",
     [](tt::FaultProxy& p, DownloadLog&, const ReconnectSteps&) {
       tt::hold_lookups();
       p.cut();
       ASSERT_TRUE(tt::wait_for_held_lookups(1, kCutNoticed));
     },
     true},
    {"Connecting",
     [](tt::FaultProxy& p, DownloadLog&, const ReconnectSteps&) {
       // The handshake gets no answer: the stream stays in connect().
       p.meet_new({.how = Welcome::Hang});
       p.cut();
       ASSERT_TRUE(p.wait_for_hanging_handshakes(1, kCutNoticed));
     }},
    {"WaitingForTheAnswer",
     [](tt::FaultProxy& p, DownloadLog&, const ReconnectSteps&) {
       size_t heard = p.requests_heard();
       p.meet_new({.how = Welcome::Silence});
       p.cut();
       ASSERT_TRUE(p.wait_for_requests(heard + 1, kCutNoticed));  // the request has been sent
     }},
    {"Matching",
     [](tt::FaultProxy& p, DownloadLog& log, const ReconnectSteps& steps) {
       // The new connection brings part of the overlap, then nothing: the
       // splicer holds it, still matching.
       p.meet_new({.how = Welcome::Relay, .relay_bytes = 20000});
       p.cut();
       ASSERT_TRUE(steps.wait_for(ReconnectStep::Answered, 1, kCutNoticed));
       size_t bytes = log.body_size();
       // Held, not handed on: nothing reaches the callback meanwhile.
       ASSERT_FALSE(log.wait_for_bytes(bytes + 1, 1500ms)) << "the overlap was handed on";
     }},
};

std::vector<FreeCase> free_cases() {
  std::vector<FreeCase> cases;
  for (const PhaseCase& phase : kPhases) {
    for (bool whole_library : {false, true}) cases.push_back({phase, whole_library});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Reconnect, FreeWhileReconnecting, ::testing::ValuesIn(free_cases()),
                         [](const auto& p) {
                           return std::string(p.param.phase.name) +
                                  (p.param.whole_library ? "Library" : "Stream");
                         });

}  // namespace
}  // namespace tolvera::audio_tests
