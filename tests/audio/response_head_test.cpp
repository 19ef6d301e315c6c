// SPDX-License-Identifier: GPL-3.0-or-later
// ResponseHead on line sequences that the loopback server cannot produce
// or that libcurl never lets through to the end-to-end tests: trailers,
// the head budget across interim heads and redirects, and status lines
// libcurl hands over as they are.
#include "input/http/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvera::audio {
namespace {

struct LinesCase {
  const char* name;
  std::vector<std::string> lines;  // as libcurl hands them over
  HeadProgress last;               // what the last line gives
  int result;
  std::string block = "";  // the accepted block; empty: not checked
};

void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }

class ResponseHeadLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ResponseHeadLines, LastLineGivesItsProgressAndResult) {
  const LinesCase& c = GetParam();
  ResponseHead head;
  for (size_t i = 0; i + 1 < c.lines.size(); ++i) {
    ASSERT_NE(head.add_line(c.lines[i]), HeadProgress::Refused) << "line " << i;
  }
  EXPECT_EQ(head.add_line(c.lines.back()), c.last);
  EXPECT_EQ(head.result(), c.result);
  if (!c.block.empty()) {
    EXPECT_EQ(head.block(), c.block);
  }
}

std::string big_line(size_t bytes) {
  return "X-Padding: " + std::string(bytes - 13, 'a') + "\r\n";
}

using std::string_literals::operator""s;

const LinesCase kLines[] = {
    {"FinalHeadAfterInterimAndRedirect",
     {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n", "Location: /b\r\n",
      "\r\n", "HTTP/2 200\r\n", "Content-Type: audio/mpeg\r\n", "\r\n"},
     HeadProgress::Accepted, BASS_OK, "HTTP/2 200\0Content-Type: audio/mpeg\0\0"s},
    {"TrailersLeaveTheBlock",
     {"HTTP/1.1 200 OK\r\n", "\r\n", "X-Checksum: 1\r\n", "HTTP/1.1 404 Not Found\r\n", "\r\n"},
     HeadProgress::Trailer, BASS_OK, "HTTP/1.1 200 OK\0\0"s},
    // A followed redirect starts a new request with a budget of its own.
    {"BudgetRenewsAfterARedirect",
     {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", big_line(40000), "\r\n",
      "HTTP/1.1 200 OK\r\n", big_line(40000), "\r\n"},
     HeadProgress::Accepted, BASS_OK},
    {"InterimHeadsShareTheBudget",
     {"HTTP/1.1 100 Continue\r\n", big_line(40000), "\r\n", "HTTP/1.1 200 OK\r\n",
      big_line(40000)},
     HeadProgress::Refused, BASS_ERROR_NET},
    // libcurl matches its "ICY " alias in any case.
    {"LowercaseIcyError", {"icy 404 Not Found\r\n", "\r\n"}, HeadProgress::Refused,
     BASS_ERROR_HTTP},
    {"IcyInterimHead", {"ICY 100 Continue\r\n", "\r\n"}, HeadProgress::Refused, BASS_ERROR_NET},
    {"FourDigitStatus", {"HTTP/1.1 2000 OK\r\n"}, HeadProgress::Refused, BASS_ERROR_NET},
    {"NoStatusLine", {"X-Header: 1\r\n"}, HeadProgress::Refused, BASS_ERROR_NET},
    // The block separates lines with zeros, so a zero inside one would
    // split it.
    {"ZeroInAHeader", {"HTTP/1.1 200 OK\r\n", "X-A: a\0b\r\n"s}, HeadProgress::Refused,
     BASS_ERROR_NET},
};

INSTANTIATE_TEST_SUITE_P(ResponseHead, ResponseHeadLines, ::testing::ValuesIn(kLines),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ResponseHeadBody, BeforeTheFinalHeadIsABrokenResponse) {
  ResponseHead head;
  ASSERT_EQ(head.add_line("HTTP/1.1 101 Switching Protocols\r\n"), HeadProgress::Reading);
  ASSERT_EQ(head.add_line("\r\n"), HeadProgress::Interim);
  EXPECT_FALSE(head.accept_body());
  EXPECT_EQ(head.result(), BASS_ERROR_NET);
}

}  // namespace
}  // namespace tolvera::audio
