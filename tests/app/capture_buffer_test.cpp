// The capture buffer on its own: its bound, which blocks it keeps, and
// which request they belong to, also while another thread appends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CaptureBuffer.h"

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
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bound,
    ::testing::Values(
        BoundCase{"AllFit", Cost(3) + Cost(2), {"abc", "de"}, "abcde"},
        BoundCase{"TheOldestBlockGoesWhole", 2 * Cost(3),
                  {"aaa", "bbb", "ccc"}, "bbbccc"},
        BoundCase{"ALargeBlockPushesOutSeveral", Cost(1) + Cost(8),
                  {"a", "b", "c", "dddddddd"}, "cdddddddd"},
        BoundCase{"ABlockBeyondTheWholeBoundLeavesNothing", Cost(4),
                  {"ab", "cdefg"}, ""},
        // Tiny blocks are bounded by their count too, not only their bytes.
        BoundCase{"TinyBlocksCountTheirBookkeeping", 3 * Cost(1),
                  {"a", "b", "c", "d", "e"}, "cde"}),
    [](const auto& test) { return std::string(test.param.name); });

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
