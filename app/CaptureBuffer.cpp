#include "CaptureBuffer.h"

#include <algorithm>
#include <new>

CaptureBuffer::Appended CaptureBuffer::Append(std::uint64_t request,
                                              const void* data,
                                              std::size_t count) noexcept {
  // The block and its list node are made here, outside the lock, and linked
  // in by splicing, which allocates nothing. Whatever is dropped is moved to
  // a list of its own and freed when this returns, after the lock (or by
  // the last view that shares it).
  std::list<Shared> fresh;
  std::list<Shared> dropped;
  try {
    const auto* first = static_cast<const unsigned char*>(data);
    fresh.emplace_back(std::make_shared<const Block>(first, first + count));
  } catch (const std::bad_alloc&) {
    // The block is lost, and with it the run of the body: what is held
    // goes too, so that the bytes held still follow each other.
    std::lock_guard lock(mutex);
    if (request != owner) return Appended::Stale;
    startOffset += bytes + count;
    dropped.swap(blocks);
    bytes = 0;
    cost = 0;
    return Appended::NoMemory;
  }
  std::lock_guard lock(mutex);
  if (request != owner) return Appended::Stale;
  bytes += count;
  cost += Cost(fresh.front());
  blocks.splice(blocks.end(), fresh);
  while (cost > limit) {
    bytes -= blocks.front()->size();
    startOffset += blocks.front()->size();
    cost -= Cost(blocks.front());
    dropped.splice(dropped.end(), blocks, blocks.begin());
  }
  return Appended::Stored;
}

bool CaptureBuffer::StartRequest(std::uint64_t request) {
  std::list<Shared> dropped;
  std::lock_guard lock(mutex);
  if (request < owner) return false;
  owner = request;
  dropped.swap(blocks);
  bytes = 0;
  cost = 0;
  startOffset = 0;
  return true;
}

void CaptureBuffer::Clear() {
  std::list<Shared> dropped;
  std::lock_guard lock(mutex);
  dropped.swap(blocks);
  startOffset += bytes;
  bytes = 0;
  cost = 0;
}

std::size_t CaptureBuffer::Size() const {
  std::lock_guard lock(mutex);
  return bytes;
}

std::uint64_t CaptureBuffer::Start() const {
  std::lock_guard lock(mutex);
  return startOffset;
}

std::string CaptureBuffer::Contents() const {
  std::lock_guard lock(mutex);
  std::string contents;
  contents.reserve(bytes);
  for (const Shared& block : blocks)
    contents.append(block->begin(), block->end());
  return contents;
}

CaptureBuffer::View CaptureBuffer::Look() const {
  // Only pointers are taken under the lock, one per block: a few thousand
  // at most for a full buffer of a usual station, and not a byte copied.
  View view;
  std::lock_guard lock(mutex);
  view.blocks.assign(blocks.begin(), blocks.end());
  view.owner = owner;
  view.start = startOffset;
  view.end = startOffset + bytes;
  return view;
}

std::string CaptureBuffer::View::Bytes(std::uint64_t from) const {
  std::string bytes;
  from = std::clamp(from, start, end);
  bytes.reserve(end - from);
  std::uint64_t at = start;
  for (const auto& block : blocks) {
    const std::uint64_t blockEnd = at + block->size();
    if (blockEnd > from) {
      const std::size_t skip = from > at ? static_cast<std::size_t>(from - at) : 0;
      bytes.append(block->begin() + static_cast<std::ptrdiff_t>(skip), block->end());
    }
    at = blockEnd;
  }
  return bytes;
}
