// SPDX-License-Identifier: GPL-3.0-or-later
// BASS_StreamCreateURL and the download callback against unusual response
// heads: each case names what the server answers and the code the open
// gives. A stream that opens got its status call first and then exactly the
// body; a failed one gave the callback neither the head nor any body.
#include "audio_test.h"

namespace tolvera::audio_tests {
namespace {

struct HeadCase {
  const char* name;
  std::function<tt::Reply()> reply;  // what the server answers
  int expected;                      // BASS_OK: the stream opens
};

void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class ResponseHead : public AudioTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(ResponseHead, GivesItsCodeAndNoBodyBeforeTheHead) {
  const HeadCase& c = GetParam();
  const tt::Reply reply = c.reply();
  server.set("/x.mp3", reply);
  DownloadLog& log = new_log();
  int error = -1;
  HSTREAM stream = open(server.url("/x.mp3"), BASS_STREAM_STATUS, &log, &error);
  EXPECT_EQ(error, c.expected);
  if (c.expected != BASS_OK) {
    EXPECT_EQ(stream, 0u);
    // A failed open has ended its download: nothing more will come.
    EXPECT_EQ(log.body_size(), 0u) << "the body reached the callback";
    EXPECT_EQ(log.header_calls(), 0) << "the head of a refused response";
    return;
  }
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_TRUE(log.headers_came_first());
  EXPECT_EQ(log.header_calls(), 1);
  std::vector<std::string> lines = log.header_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], reply.status);
  EXPECT_TRUE(log.body() == reply.body) << "the body differs";
}

tt::Reply audio(std::string status, std::vector<std::string> headers = {}) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  reply.status = std::move(status);
  reply.framing = tt::Framing::Close;
  for (auto& line : headers) reply.headers.push_back(std::move(line));
  return reply;
}

// count header lines of `bytes` bytes each, line ending included.
std::vector<std::string> padding(size_t count, size_t bytes) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "X-Padding-" + std::to_string(i) + ": ";
    lines.push_back(name + std::string(bytes - name.size() - 2, 'a'));
  }
  return lines;
}

const HeadCase kHeads[] = {
    // libcurl itself refuses a line over 100 KB, as if out of memory.
    {"HeaderLineOverLibcurlsLimit",
     [] { return audio("HTTP/1.1 200 OK", padding(1, 200 * 1024)); }, BASS_ERROR_NET},
    // Lines libcurl takes one by one, but 80 KB in all.
    {"HeadOverItsBound", [] { return audio("HTTP/1.1 200 OK", padding(80, 1024)); },
     BASS_ERROR_NET},
    {"ThousandsOfInterimHeads",
     [] {
       std::string interim;
       for (int i = 0; i < 4000; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
       return audio(interim + "HTTP/1.1 200 OK");
     },
     BASS_ERROR_NET},
    {"IcyNotFound", [] { return tt::Reply::status_only("ICY 404 Resource Not Found"); },
     BASS_ERROR_HTTP},
    // libcurl takes every ICY head as final, so an ICY redirect is never
    // followed.
    {"IcyRedirect", [] { return audio("ICY 302 Found", {"Location: /elsewhere.mp3"}); },
     BASS_ERROR_REDIRECT},
    {"RedirectWithEmptyLocation", [] { return audio("HTTP/1.1 302 Found", {"Location: "}); },
     BASS_ERROR_REDIRECT},
    {"RedirectWithoutLocation", [] { return audio("HTTP/1.1 307 Temporary Redirect"); },
     BASS_ERROR_REDIRECT},
    // No final head ever comes; libcurl hands the rest over as a body.
    {"BodyAfterSwitchingProtocols", [] { return audio("HTTP/1.1 101 Switching Protocols"); },
     BASS_ERROR_NET},
    {"IcyWithoutReasonPhrase", [] { return audio("ICY 200"); }, BASS_OK},
};

INSTANTIATE_TEST_SUITE_P(Open, ResponseHead, ::testing::ValuesIn(kHeads),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
