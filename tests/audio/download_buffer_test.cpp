// DownloadBuffer::read_until(), the one wait every opening step reads
// through: which outcome wins when several hold at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bass.h"
#include "input/download_buffer.h"

namespace tolvera::audio {
namespace {

using ReadStatus = DownloadBuffer::ReadStatus;

struct ReadCase {
  const char* name;
  std::string written;
  bool finished;
  bool cancelled;
  ReadStatus expected;
  size_t size;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadUntil : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadUntil, SaysWhyItStopped) {
  const ReadCase& c = GetParam();
  DownloadBuffer buffer(1024);
  ASSERT_EQ(buffer.write(reinterpret_cast<const unsigned char*>(c.written.data()),
                         c.written.size()),
            WriteResult::Written);
  if (c.finished) buffer.finish(BASS_ERROR_NET);
  if (c.cancelled) buffer.cancel();
  unsigned char out[4];
  // A deadline already past: no case may wait.
  DownloadBuffer::ReadResult read =
      buffer.read_until(out, sizeof out, std::chrono::steady_clock::now());
  EXPECT_EQ(read.status, c.expected);
  EXPECT_EQ(read.size, c.size);
  if (c.expected == ReadStatus::Ended) {
    EXPECT_EQ(buffer.error(), BASS_ERROR_NET);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buffer, ReadUntil,
    ::testing::Values(
        ReadCase{"DataAtMostMax", "abcdef", false, false, ReadStatus::Data, 4},
        ReadCase{"DataBeforeTheEnd", "ab", true, false, ReadStatus::Data, 2},
        ReadCase{"EndOnceDrained", "", true, false, ReadStatus::Ended, 0},
        ReadCase{"CancelOverData", "ab", false, true, ReadStatus::Cancelled, 0},
        ReadCase{"CancelOverTheEnd", "", true, true, ReadStatus::Cancelled, 0},
        ReadCase{"NothingByTheDeadline", "", false, false, ReadStatus::TimedOut, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio
