// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/CaptureBuffer.h"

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
  try {
    const auto* first = static_cast<const unsigned char*>(data);
    fresh.emplace_back(std::make_shared<const Block>(first, first + count));
  } catch (const std::bad_alloc&) {
    // The block is lost: it still counts in the body, and breaks the run.
    std::lock_guard lock(mutex);
    if (request != owner) return Appended::Stale;
    next += count;
    runBytes = 0;
    return Appended::NoMemory;
  }
  std::list<Shared> dropped;
  std::lock_guard lock(mutex);
  if (request != owner) return Appended::Stale;
  bytes += count;
  cost += Cost(fresh.front());
  next += count;
  runBytes += count;
  blocks.splice(blocks.end(), fresh);
  while (cost > limit) {
    bytes -= blocks.front()->size();
    cost -= Cost(blocks.front());
    dropped.splice(dropped.end(), blocks, blocks.begin());
  }
  runBytes = std::min(runBytes, bytes);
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
  next = 0;
  runBytes = 0;
  ended = false;
  return true;
}

void CaptureBuffer::EndRequest(std::uint64_t request) {
  std::lock_guard lock(mutex);
  if (request == owner) ended = true;
}

void CaptureBuffer::Clear() {
  std::list<Shared> dropped;
  std::lock_guard lock(mutex);
  dropped.swap(blocks);
  bytes = 0;
  cost = 0;
  runBytes = 0;
}

std::size_t CaptureBuffer::Size() const {
  std::lock_guard lock(mutex);
  return bytes;
}

std::uint64_t CaptureBuffer::Start() const {
  std::lock_guard lock(mutex);
  return next - runBytes;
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
  // Only pointers are taken under the lock, one per block of the run: a
  // few thousand at most for a full buffer of a usual station, and not a
  // byte copied. The run is the newest blocks, runBytes of them in all.
  View view;
  std::lock_guard lock(mutex);
  auto first = blocks.end();
  for (std::size_t counted = 0; counted < runBytes && first != blocks.begin();)
    counted += (*--first)->size();
  view.blocks.assign(first, blocks.end());
  view.owner = owner;
  view.start = next - runBytes;
  view.end = next;
  view.complete = ended;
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
