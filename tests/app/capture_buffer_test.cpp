// SPDX-License-Identifier: GPL-3.0-or-later
// The capture buffer on its own: its bound, which blocks it keeps, and
// which request they belong to, also while another thread appends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "play/CaptureBuffer.h"

namespace {

// What a block of this length costs against the limit.
constexpr std::size_t Cost(std::size_t length) {
  return length + CaptureBuffer::BlockOverhead;
}

// Blocks appended in order to a buffer of some limit, and what it keeps.
struct BoundCase {
  const char* name;
  std::size_t limit;
  std::vector<std::string> blocks;
  std::string kept;
  std::uint64_t start;  // the body offset of kept's first byte
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class Bound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(Bound, KeepsTheNewestWholeBlocksThatFit) {
  const BoundCase& c = GetParam();
  CaptureBuffer buffer(c.limit);
  ASSERT_TRUE(buffer.StartRequest(1));
  for (const std::string& block : c.blocks)
    EXPECT_EQ(buffer.Append(1, block.data(), block.size()),
              CaptureBuffer::Appended::Stored);
  EXPECT_EQ(buffer.Contents(), c.kept);
  EXPECT_EQ(buffer.Size(), c.kept.size());
  EXPECT_EQ(buffer.Start(), c.start);
  CaptureBuffer::View view = buffer.Look();
  EXPECT_EQ(view.Start(), c.start);
  EXPECT_EQ(view.End(), c.start + c.kept.size());
  EXPECT_EQ(view.Bytes(0), c.kept);  // nothing before what is held
  // From inside the held run, across block boundaries.
  for (std::size_t skip = 0; skip <= c.kept.size(); ++skip)
    EXPECT_EQ(view.Bytes(c.start + skip), c.kept.substr(skip)) << skip;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bound,
    ::testing::Values(
        BoundCase{"AllFit", Cost(3) + Cost(2), {"abc", "de"}, "abcde", 0},
        BoundCase{"TheOldestBlockGoesWhole", 2 * Cost(3),
                  {"aaa", "bbb", "ccc"}, "bbbccc", 3},
        BoundCase{"ALargeBlockPushesOutSeveral", Cost(1) + Cost(8),
                  {"a", "b", "c", "dddddddd"}, "cdddddddd", 2},
        BoundCase{"ABlockBeyondTheWholeBoundLeavesNothing", Cost(4),
                  {"ab", "cdefg"}, "", 7},
        // Tiny blocks are bounded by their count too, not only their bytes.
        BoundCase{"TinyBlocksCountTheirBookkeeping", 3 * Cost(1),
                  {"a", "b", "c", "d", "e"}, "cde", 2}),
    [](const auto& test) { return std::string(test.param.name); });

// A view keeps the bytes it took while the buffer drops them, and body
// offsets start over with each request, as the library's do with each
// stream; a cleared buffer goes on counting.
TEST(CaptureBuffer, ViewsOutliveDropsAndOffsetsFollowTheRequest) {
  CaptureBuffer buffer(2 * Cost(3));
  ASSERT_TRUE(buffer.StartRequest(1));
  buffer.Append(1, "aaa", 3);
  buffer.Append(1, "bbb", 3);
  CaptureBuffer::View before = buffer.Look();
  buffer.Append(1, "ccc", 3);
  buffer.Append(1, "ddd", 3);
  EXPECT_EQ(before.Bytes(0), "aaabbb");
  EXPECT_EQ(buffer.Look().Bytes(0), "cccddd");
  EXPECT_EQ(buffer.Start(), 6u);
  buffer.Clear();
  EXPECT_EQ(buffer.Start(), 12u);
  buffer.Append(1, "eee", 3);
  EXPECT_EQ(buffer.Look().Bytes(12), "eee");
  ASSERT_TRUE(buffer.StartRequest(2));
  EXPECT_EQ(buffer.Start(), 0u);
  buffer.Append(2, "fff", 3);
  CaptureBuffer::View fresh = buffer.Look();
  EXPECT_EQ(fresh.Request(), 2u);
  EXPECT_EQ(fresh.Start(), 0u);
  EXPECT_EQ(fresh.Bytes(0), "fff");
}

TEST(CaptureBuffer, HoldsOnlyTheBlocksOfTheRequestThatOwnsIt) {
  CaptureBuffer buffer;
  ASSERT_TRUE(buffer.StartRequest(1));
  buffer.Append(1, "old", 3);
  // A newer request takes the buffer over empty.
  ASSERT_TRUE(buffer.StartRequest(3));
  EXPECT_EQ(buffer.Contents(), "");
  EXPECT_EQ(buffer.Append(1, "stale", 5), CaptureBuffer::Appended::Stale);
  EXPECT_EQ(buffer.Append(2, "stale", 5), CaptureBuffer::Appended::Stale);
  // An older request that starts late neither takes it over nor empties it.
  EXPECT_EQ(buffer.Append(3, "new", 3), CaptureBuffer::Appended::Stored);
  EXPECT_FALSE(buffer.StartRequest(2));
  EXPECT_EQ(buffer.Contents(), "new");

  buffer.Clear();  // empties it and keeps the owner
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Contents(), "");
  EXPECT_EQ(buffer.Append(3, "more", 4), CaptureBuffer::Appended::Stored);
  EXPECT_EQ(buffer.Contents(), "more");
}

// A superseded stream's download thread goes on appending while the newest
// request takes the buffer over: none of its blocks lands after that.
TEST(CaptureBuffer, AStaleWriterOnAnotherThreadNeverReachesTheNewRequest) {
  CaptureBuffer buffer(64 * Cost(4));
  ASSERT_TRUE(buffer.StartRequest(1));
  std::atomic<bool> taken{false};
  std::atomic<bool> stop{false};
  std::atomic<int> staleAfterwards{0};
  std::thread stale([&] {
    while (!stop) {
      bool after = taken;
      if (buffer.Append(1, "old!", 4) == CaptureBuffer::Appended::Stored &&
          after)
        ++staleAfterwards;
    }
  });
  while (buffer.Size() < 32 * 4) std::this_thread::yield();
  ASSERT_TRUE(buffer.StartRequest(2));
  taken = true;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string block = std::to_string(i % 10);
    buffer.Append(2, block.data(), block.size());
    expected += block;
  }
  stop = true;
  stale.join();
  EXPECT_EQ(staleAfterwards, 0);
  // The newest blocks that fit, none of them old.
  std::size_t kept = 64 * Cost(4) / Cost(1);
  EXPECT_EQ(buffer.Contents(), expected.substr(expected.size() - kept));
}

}  // namespace
