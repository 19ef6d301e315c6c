// SPDX-License-Identifier: GPL-3.0-or-later
// The download callback and BASS_StreamGetFilePosition: what the callback
// gets is exactly what the server sent, and the positions follow the
// download.
#include "audio_test.h"
#include "tolvera/testing/mpeg_frames.h"

namespace tolvera::audio_tests {
namespace {

// The capture sink pulls on its own at eight times real time, so that
// played streams drain their buffer quickly.
class Download : public AudioTest {
 protected:
  tt::CaptureOutput::Options capture_options() const override {
    return {.speed = 8};
  }
};

struct WholeFileCase {
  const char* name;
  tt::Framing framing;
  std::string status = "HTTP/1.1 200 OK";
  // A body that ends when the server closes may be a live stream that
  // broke: it is asked for again, and only the same bytes again from the
  // start show that it has ended.
  size_t fetches = 1;
};

class WholeFile : public Download, public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(WholeFile, CallbackGetsExactlyTheBodyThenOneEnd) {
  const std::string file = tt::read_fixture(kTone440);
  tt::Reply reply = tt::Reply::ok(file);
  reply.framing = GetParam().framing;
  reply.status = GetParam().status;
  server.set("/x.mp3", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/x.mp3"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(log.wait_for_end(10s));
  ASSERT_TRUE(server.wait_until_idle(5s));
  EXPECT_EQ(log.body_size(), file.size());
  EXPECT_TRUE(log.body() == file) << "the bytes differ";
  EXPECT_EQ(server.request_count(), GetParam().fetches);
  EXPECT_EQ(server.body_bytes_sent(), GetParam().fetches * file.size());
  EXPECT_EQ(log.header_calls(), 0) << "headers without BASS_STREAM_STATUS";
  // Its download is over, and its thread with it: nothing more can come.
  wait_until_downloads_ended();
  EXPECT_TRUE(log.ended_last());
}

INSTANTIATE_TEST_SUITE_P(
    Download, WholeFile,
    ::testing::Values(WholeFileCase{"ContentLength", tt::Framing::ContentLength},
                      WholeFileCase{"UntilClose", tt::Framing::Close, "HTTP/1.1 200 OK", 2},
                      WholeFileCase{"Chunked", tt::Framing::Chunked},
                      WholeFileCase{"Icy", tt::Framing::Close, "ICY 200 OK", 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Download, LivePacedStreamArrivesUpToItsLastWholeFrame) {
  // A paced live stream that the server ends after three seconds' worth,
  // in the middle of a frame, every time it is asked for it.
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.loop = true;
  reply.bytes_per_second = 2 * kLiveBytesPerSecond;
  reply.burst = kLiveBytesPerSecond;
  reply.drop_after = 3 * 2 * kLiveBytesPerSecond;
  server.set("/live", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(log.wait_for_end(15s));
  ASSERT_TRUE(server.wait_until_idle(5s));
  // The stream, asked for again, starts over: it has ended. The frame the
  // connection broke off in never reaches the callback.
  EXPECT_EQ(server.request_count(), 2u);
  const std::string_view sent = std::string_view(reply.body).substr(0, *reply.drop_after);
  size_t whole = 0;
  for (std::string_view frame : tt::split_mpeg_frames(sent)) whole += frame.size();
  ASSERT_LT(whole, *reply.drop_after) << "the cut fell between frames";
  ASSERT_GT(tt::mpeg_frame_length(reinterpret_cast<const unsigned char*>(reply.body.data() + whole)),
            0u) << "the fixture has a broken frame before the cut";
  EXPECT_EQ(log.body_size(), whole);
  EXPECT_TRUE(log.body() == reply.body.substr(0, whole));
  EXPECT_TRUE(log.ended_last());
}

TEST_F(Download, LoopingLiveStreamCallbackMatchesTheServer) {
  // An endless stream played for a while, then freed: every byte the
  // callback got was sent, in order, across laps of the file.
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.loop = true;
  reply.bytes_per_second = 40 * kLiveBytesPerSecond;  // laps every ~0.25 s
  reply.burst = 16 * 1024;
  server.set("/live", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(log.wait_for_bytes(3 * reply.body.size(), 15s));
  ASSERT_TRUE(BASS_StreamFree(stream));
  log.closed();
  std::string body = log.body();
  ASSERT_GE(body.size(), 3 * reply.body.size());
  for (size_t at = 0; at < body.size(); at += reply.body.size()) {
    size_t n = std::min(reply.body.size(), body.size() - at);
    ASSERT_TRUE(body.compare(at, n, reply.body, 0, n) == 0) << "lap at " << at;
  }
  ASSERT_TRUE(server.wait_until_idle(5s));
  EXPECT_LE(body.size(), server.body_bytes_sent());
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

struct StatusCase {
  const char* name;
  std::string path;  // what the stream opens
  std::string status;
  tt::Framing framing;
};

class StatusHeaders : public Download, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusHeaders, ComeFirstAsZeroTerminatedLinesOfTheFinalResponse) {
  const StatusCase& c = GetParam();
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  reply.status = c.status;
  reply.framing = c.framing;
  reply.headers.push_back("icy-name: Tolvera Test FM");
  server.set("/x.mp3", reply);
  server.set("/redirect", tt::Reply::redirect("/x.mp3"));
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url(c.path), BASS_STREAM_STATUS, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_TRUE(log.headers_came_first());
  EXPECT_EQ(log.header_calls(), 1);
  std::vector<std::string> lines = log.header_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], c.status);
  auto has = [&](const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  EXPECT_TRUE(has("Content-Type: audio/mpeg"));
  EXPECT_TRUE(has("icy-name: Tolvera Test FM"));
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Location", 0), std::string::npos)
        << "headers of the redirect: " << line;
  }
  if (c.framing == tt::Framing::ContentLength) {
    EXPECT_TRUE(has("Content-Length: " + std::to_string(reply.body.size())));
  }
  EXPECT_EQ(log.body_size(), reply.body.size());
}

INSTANTIATE_TEST_SUITE_P(
    Download, StatusHeaders,
    ::testing::Values(
        StatusCase{"Direct", "/x.mp3", "HTTP/1.1 200 OK", tt::Framing::ContentLength},
        StatusCase{"AfterRedirect", "/redirect", "HTTP/1.1 200 OK", tt::Framing::Chunked},
        StatusCase{"Icy", "/x.mp3", "ICY 200 OK", tt::Framing::Close}),
    [](const auto& p) { return std::string(p.param.name); });

// A file whose connection breaks part-way resumes from the byte reached,
// and its bytes arrive whole, once, however the server answers the range.
struct ResumeCase {
  const char* name;
  bool stall;          // the connection stalls (else the server drops it)
  bool honours_range;  // 206 with the rest (else 200 with all of it)
  DWORD offset = 0;    // where the stream was opened
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class Resume : public Download, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, FileArrivesWholeOnce) {
  const ResumeCase& c = GetParam();
  const std::string file = tt::read_fixture(kTone440);
  constexpr size_t kReached = 20000;
  auto from = [&file](size_t first) {
    tt::Reply reply = tt::Reply::ok(file.substr(first));
    reply.status = "HTTP/1.1 206 Partial Content";
    reply.headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                            std::to_string(file.size() - 1) + "/" +
                            std::to_string(file.size()));
    return reply;
  };
  tt::Reply first = c.offset > 0 ? from(c.offset) : tt::Reply::ok(file);
  // Slowly enough that the next reply is in place when the first breaks.
  first.burst = 8 * 1024;
  first.bytes_per_second = 16 * 1024;
  if (c.stall) {
    first.stall_after = kReached - c.offset;  // until the client goes away
  } else {
    first.drop_after = kReached - c.offset;
  }
  server.set("/x.mp3", first);
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  DownloadLog& log = new_log();
  HSTREAM stream = BASS_StreamCreateURL(server.url("/x.mp3").c_str(), c.offset, 0,
                                        &DownloadLog::proc, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  // The first connection has its reply; the next one gets this.
  server.set("/x.mp3", c.honours_range ? from(kReached) : tt::Reply::ok(file));
  auto start = Clock::now();
  ASSERT_TRUE(server.wait_for_requests(2, 5s));
  if (c.stall) {
    EXPECT_LT(Clock::now() - start, 3s) << "the stall was not noticed";
  }
  ASSERT_TRUE(log.wait_for_end(10s));
  std::vector<tt::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kReached) + "-");
  EXPECT_EQ(log.body_size(), file.size() - c.offset);
  EXPECT_TRUE(log.body() == file.substr(c.offset)) << "the bytes differ";
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), (QWORD)file.size());
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER), (QWORD)file.size());
  EXPECT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0; }));
  EXPECT_TRUE(server.wait_until_idle(3s));
  EXPECT_TRUE(log.wait_for_end(5s));
  wait_until_downloads_ended();
  EXPECT_TRUE(log.ended_last());
  EXPECT_EQ(server.request_count(), 2u) << "asked again for a complete file";
}

INSTANTIATE_TEST_SUITE_P(Download, Resume,
                         ::testing::Values(ResumeCase{"DroppedThenPartial", false, true},
                                           ResumeCase{"DroppedThenWhole", false, false},
                                           ResumeCase{"StalledThenPartial", true, true},
                                           ResumeCase{"FromAnOffsetThenWhole", false, false,
                                                      10000}),
                         [](const auto& p) { return std::string(p.param.name); });

// A server that announces more than the file holds: every connection ends
// short of the length. The next attempt shows that the file has ended
// there, and the stream plays out and ends rather than trying for minutes.
struct ShortBodyCase {
  const char* name;
  std::function<tt::Reply(const std::string& file)> next;  // the second reply
};

void PrintTo(const ShortBodyCase& c, std::ostream* out) { *out << c.name; }

tt::Reply announcing_more(const std::string& file) {
  tt::Reply reply = tt::Reply::ok(file);
  reply.framing = tt::Framing::Close;
  reply.headers.push_back("Content-Length: " + std::to_string(file.size() + 40000));
  return reply;
}

class ShortBody : public Download, public ::testing::WithParamInterface<ShortBodyCase> {};

TEST_P(ShortBody, EndsAtTheNextAttempt) {
  const std::string file = tt::read_fixture(kTone440);
  tt::Reply first = announcing_more(file);
  // The first connection then waits for the client to give up on it, so
  // that the next reply is in place for the second.
  first.stall_after = file.size();
  server.set("/x.mp3", first);
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/x.mp3"), BASS_STREAM_AUTOFREE, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  server.set("/x.mp3", GetParam().next(file));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_TRUE(log.wait_for_end(10s)) << "requests " << server.request_count();
  EXPECT_TRUE(log.body() == file) << log.body_size() << " bytes";
  EXPECT_TRUE(server.wait_until_idle(3s));
  EXPECT_EQ(server.request_count(), 2u);
  std::vector<tt::RecordedRequest> requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(file.size()) + "-");
  // Played out, the auto-free stream goes.
  EXPECT_TRUE(eventually([&] {
    return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == QW_ERROR &&
           BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
  }, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    Download, ShortBody,
    ::testing::Values(ShortBodyCase{"RangePastTheEnd",
                                    [](const std::string& file) {
                                      tt::Reply reply = tt::Reply::status_only(
                                          "HTTP/1.1 416 Range Not Satisfiable");
                                      reply.headers.push_back(
                                          "Content-Range: bytes */" + std::to_string(file.size()));
                                      return reply;
                                    }},
                      ShortBodyCase{"WholeFileAgain", announcing_more}),
    [](const auto& p) { return std::string(p.param.name); });

class Positions : public AudioTest {};

TEST_F(Positions, KnownLengthCountsDownloadedBytesUpToTheLength) {
  const std::string file = tt::read_fixture(kTone440);
  tt::Reply reply = tt::Reply::ok(file);
  reply.stall_after = 20000;
  reply.stall_for = 1s;
  server.set("/x.mp3", reply);
  HSTREAM stream = open(server.url("/x.mp3"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), (QWORD)file.size());
  // During the stall: exactly what has arrived, while connected.
  ASSERT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) == 20000; }, 3s));
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), QW_ERROR);
  // Then all of it, and the connection closes.
  EXPECT_TRUE(wait_downloaded(stream));
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER), (QWORD)file.size());
  EXPECT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0; }));
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), (QWORD)file.size());
}

// Without a length, the end is what playback needs and the buffered
// amount is how much of it is there; a stream played out has none.
TEST_F(Positions, UnknownLengthReportsWhatPlaybackNeedsAndHowMuchIsThere) {
  const std::string file = tt::read_fixture(kTone440);
  tt::Reply reply = tt::Reply::ok(file);
  reply.framing = tt::Framing::Close;
  server.set("/x.mp3", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/x.mp3"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  QWORD capacity = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  ASSERT_NE(capacity, QW_ERROR);
  EXPECT_GT(capacity, 0);
  ASSERT_TRUE(log.wait_for_end(10s));
  QWORD fill = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
  EXPECT_GT(fill, 0);
  EXPECT_LE(fill, (QWORD)file.size());
  EXPECT_LE(fill, capacity);
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), capacity);
  EXPECT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0; }));
  // Playing drains it.
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull_seconds(4.0);
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER), 0);
}

struct BurstCase {
  const char* name;
  const char* fixture;
  size_t bytes_per_second;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class BurstFill : public AudioTest,
                  public ::testing::WithParamInterface<BurstCase> {};

// A station's usual burst on connecting (64 KiB) fills the buffer of a
// stream that is already playing, so a listener's buffering completes while
// the station stays on the air.
TEST_P(BurstFill, FillsThePlayingStreamsBuffer) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(GetParam().fixture));
  reply.loop = true;
  reply.framing = tt::Framing::Close;
  reply.bytes_per_second = GetParam().bytes_per_second;
  reply.burst = 64 * 1024;
  server.set("/live", reply);
  HSTREAM stream = open(server.url("/live"));
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  QWORD capacity = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  ASSERT_GT(capacity, 0);
  bool full = false;
  for (int period = 0; period < 40 && !full; ++period) {  // about 2 s, played
    capture->pull(2048);
    std::this_thread::sleep_for(46ms);  // a device's pace: 2048 frames at 44.1 kHz
    full = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) >= capacity;
  }
  EXPECT_TRUE(full) << "fill "
                    << BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER)
                    << " of " << capacity;
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, BurstFill,
    ::testing::Values(BurstCase{"At64kbps", kLive880, 64000 / 8},
                      BurstCase{"At128kbps", kTone440, 128000 / 8}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Positions, UnplayedLiveStreamFillsTheBufferAndTheDownloadWaits) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.loop = true;  // as fast as the connection takes it
  server.set("/live", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/live"), 0, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  QWORD capacity = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  ASSERT_GT(capacity, 0);
  ASSERT_NE(capacity, QW_ERROR);
  ASSERT_TRUE(eventually(
      [&] { return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) == capacity; }));
  // The socket buffers fill too, then the server cannot send any more.
  ASSERT_TRUE(server_stops_sending(700ms));
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER), capacity);
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED), 0);
  // Playing makes room and the download goes on (from what the socket
  // buffers hold, so the server need not send more yet).
  size_t received = log.body_size();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  pull_seconds(2.0);
  // Playing goes on meanwhile, as a device would.
  EXPECT_TRUE(eventually(
      [&] {
        pull_seconds(0.1);
        return log.body_size() > received;
      },
      5s));
}

TEST_F(Positions, OffsetAsksForTheRestAndCountsFromIt) {
  const std::string file = tt::read_fixture(kTone440);
  const size_t offset = 10000;
  tt::Reply reply = tt::Reply::ok(file.substr(offset));
  reply.status = "HTTP/1.1 206 Partial Content";
  reply.headers.push_back("Content-Range: bytes " + std::to_string(offset) + "-" +
                          std::to_string(file.size() - 1) + "/" +
                          std::to_string(file.size()));
  server.set("/x.mp3", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = BASS_StreamCreateURL(server.url("/x.mp3").c_str(), offset, 0,
                                        &DownloadLog::proc, &log);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=" + std::to_string(offset) + "-");
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), (QWORD)file.size());
  EXPECT_TRUE(wait_downloaded(stream));
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER), (QWORD)file.size());
  ASSERT_TRUE(log.wait_for_end(5s));
  EXPECT_TRUE(log.body() == file.substr(offset));
}

TEST_F(Positions, BadHandleAndBadMode) {
  serve("/x.mp3", kTone440);
  HSTREAM stream = open(server.url("/x.mp3"));
  ASSERT_NE(stream, 0u);
  for (DWORD mode : {BASS_FILEPOS_END, BASS_FILEPOS_BUFFER, BASS_FILEPOS_CONNECTED}) {
    SCOPED_TRACE(mode);
    for (HSTREAM bad : {HSTREAM{0}, stream + 1000}) {
      EXPECT_EQ(BASS_StreamGetFilePosition(bad, mode), QW_ERROR);
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
  }
  for (DWORD mode : {0u, 1u, 3u, 99u}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(BASS_StreamGetFilePosition(stream, mode), QW_ERROR);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_OPTION);
  }
  ASSERT_TRUE(BASS_StreamFree(stream));
  EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), QW_ERROR);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

}  // namespace
}  // namespace tolvera::audio_tests
