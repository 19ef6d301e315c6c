#include "CaptureBuffer.h"

#include <new>

CaptureBuffer::Appended CaptureBuffer::Append(std::uint64_t request,
                                              const void* data,
                                              std::size_t count) noexcept {
  // The block and its list node are made here, outside the lock, and linked
  // in by splicing, which allocates nothing. Whatever is dropped is moved to
  // a list of its own and freed when this returns, after the lock.
  std::list<Block> fresh;
  try {
    const auto* first = static_cast<const unsigned char*>(data);
    fresh.emplace_back(first, first + count);
  } catch (const std::bad_alloc&) {
    return Appended::NoMemory;
  }
  std::list<Block> dropped;
  std::lock_guard lock(mutex);
  if (request != owner) return Appended::Stale;
  bytes += count;
  cost += Cost(fresh.front());
  blocks.splice(blocks.end(), fresh);
  while (cost > limit) {
    bytes -= blocks.front().size();
    cost -= Cost(blocks.front());
    dropped.splice(dropped.end(), blocks, blocks.begin());
  }
  return Appended::Stored;
}

bool CaptureBuffer::StartRequest(std::uint64_t request) {
  std::list<Block> dropped;
  std::lock_guard lock(mutex);
  if (request < owner) return false;
  owner = request;
  dropped.swap(blocks);
  bytes = 0;
  cost = 0;
  return true;
}

void CaptureBuffer::Clear() {
  std::list<Block> dropped;
  std::lock_guard lock(mutex);
  dropped.swap(blocks);
  bytes = 0;
  cost = 0;
}

std::size_t CaptureBuffer::Size() const {
  std::lock_guard lock(mutex);
  return bytes;
}

std::string CaptureBuffer::Contents() const {
  std::lock_guard lock(mutex);
  std::string contents;
  contents.reserve(bytes);
  for (const Block& block : blocks)
    contents.append(block.begin(), block.end());
  return contents;
}
