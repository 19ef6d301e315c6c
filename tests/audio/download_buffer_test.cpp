// SPDX-License-Identifier: GPL-3.0-or-later
// DownloadBuffer: read_until(), the one wait every opening step reads
// through (which outcome wins when several hold at once); the tags the
// buffer carries beside its bytes; and the mark of a new body part-way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

StreamTag titled(std::string title, uint64_t byte) {
  StreamTag tag;
  tag.title = std::move(title);
  tag.byte = byte;
  return tag;
}

std::vector<std::string> titles_of(const std::vector<StreamTag>& tags) {
  std::vector<std::string> titles;
  for (const StreamTag& tag : tags) titles.push_back(tag.title + "@" + std::to_string(tag.byte));
  return titles;
}

TEST(DownloadBufferTags, TakenByTheirByteInOrderOnceAndDroppedByReset) {
  DownloadBuffer buffer(1024);
  ASSERT_TRUE(buffer.add_tag(titled("a", 10)));
  ASSERT_TRUE(buffer.add_tag(titled("b", 10)));
  ASSERT_TRUE(buffer.add_tag(titled("c", 30)));
  // Never before the tag added ahead of it.
  ASSERT_TRUE(buffer.add_tag(titled("d", 20)));
  EXPECT_TRUE(buffer.take_tags_up_to(9).empty());
  EXPECT_EQ(titles_of(buffer.take_tags_up_to(29)), (std::vector<std::string>{"a@10", "b@10"}));
  EXPECT_EQ(titles_of(buffer.take_tags_up_to(30)), (std::vector<std::string>{"c@30", "d@30"}));
  EXPECT_TRUE(buffer.take_tags_up_to(1000).empty());

  ASSERT_TRUE(buffer.add_tag(titled("of the entry before", 5)));
  buffer.reset(1024);
  EXPECT_TRUE(buffer.take_tags_up_to(1000).empty());

  // Past the bound the oldest go, so the newest title is never lost.
  for (size_t i = 0; i <= DownloadBuffer::kMaxTags; ++i) {
    ASSERT_TRUE(buffer.add_tag(titled(std::to_string(i), i)));
  }
  std::vector<StreamTag> kept = buffer.take_tags_up_to(1000);
  ASSERT_EQ(kept.size(), DownloadBuffer::kMaxTags);
  EXPECT_EQ(kept.front().title, "1");
  EXPECT_EQ(kept.back().title, std::to_string(DownloadBuffer::kMaxTags));
}

// A body that changes its format part-way: the decoder's reads stop where
// the new body begins, so that it can finish the old one first; a read of
// the opener's crosses the mark.
void write_text(DownloadBuffer& buffer, const std::string& text) {
  ASSERT_EQ(buffer.write(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            WriteResult::Written);
}

std::string read_text(DownloadBuffer& buffer) {
  unsigned char out[64];
  size_t got = buffer.read_wait(out, sizeof out);
  return std::string(reinterpret_cast<const char*>(out), got);
}

TEST(NewBody, ReadsStopWhereItBegins) {
  DownloadBuffer buffer(1024);
  write_text(buffer, "old");
  ASSERT_TRUE(buffer.mark_new_body());
  write_text(buffer, "new");
  ASSERT_TRUE(buffer.mark_new_body());  // at once another: an empty body
  ASSERT_TRUE(buffer.mark_new_body());
  write_text(buffer, "last");
  EXPECT_FALSE(buffer.at_new_body());
  EXPECT_EQ(read_text(buffer), "old");
  EXPECT_TRUE(buffer.at_new_body());
  EXPECT_EQ(read_text(buffer), "") << "read on before the new body was started";
  buffer.start_new_body();
  EXPECT_EQ(read_text(buffer), "new");
  buffer.start_new_body();
  EXPECT_TRUE(buffer.at_new_body());
  buffer.start_new_body();
  EXPECT_EQ(read_text(buffer), "last");
  EXPECT_FALSE(buffer.at_new_body());
}

TEST(NewBody, OpeningReadsCrossIt) {
  DownloadBuffer buffer(1024);
  write_text(buffer, "ab");
  ASSERT_TRUE(buffer.mark_new_body());
  write_text(buffer, "cd");
  unsigned char out[8];
  DownloadBuffer::ReadResult read =
      buffer.read_until(out, sizeof out, std::chrono::steady_clock::now());
  ASSERT_EQ(read.status, ReadStatus::Data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), read.size), "abcd");
  EXPECT_FALSE(buffer.at_new_body());
}

}  // namespace
}  // namespace tolvera::audio
