// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/download_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvera::audio {
namespace {
// Passes bytes from one writer to one reader through a ring that grows on demand up to a capacity.
// write() appends at the tail and waits while the ring is full; read_wait() and read_until() wait
// for bytes and share take(), which copies from the head and makes room. Running totals of bytes
// written and read give tags and new-body marks their positions, independent of where the ring
// wraps. One mutex guards all state, and one condition variable serves both sides, so each wait
// tests its own predicate.
constexpr size_t kInitialStorage = 16 * 1024;
}

// At least 1, since with a capacity of 0 the writer would never find room.
DownloadBuffer::DownloadBuffer(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)) {}

size_t DownloadBuffer::room() const {
  // set_capacity() may go below what is already held; that counts as no room instead of wrapping
  // the unsigned subtraction.
  return size_ < capacity_ ? capacity_ - size_ : 0;
}

bool DownloadBuffer::grow(size_t needed) {
  // Doubling keeps repeated copying rare, and the capacity caps it: with 16384 bytes stored and
  // full, 17384 needed and a capacity of 20000, doubling asks for 32768 and 20000 is allocated.
  size_t wanted = std::max({needed, storage_.size() * 2, kInitialStorage});
  wanted = std::min(wanted, std::max(capacity_, size_));
  if (wanted <= storage_.size()) return true;
  try {
    std::vector<unsigned char> larger(wanted);
    // The held bytes may wrap, so they are copied in two parts and laid out from index 0, which is
    // why head_ restarts there.
    size_t first = std::min(size_, storage_.size() - head_);
    if (size_ > 0) {
      std::memcpy(larger.data(), storage_.data() + head_, first);
      std::memcpy(larger.data() + first, storage_.data(), size_ - first);
    }
    storage_.swap(larger);
    head_ = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

WriteResult DownloadBuffer::write(const unsigned char* data, size_t size) {
  std::unique_lock lock(mutex_);
  while (size > 0) {
    if (room() == 0) {
      writer_waiting_ = true;
      changed_.wait(lock, [&] { return cancelled_ || room() > 0; });
      writer_waiting_ = false;
    }
    // Tested on each round, so a cancel during a long write stops it part-way; chunks already
    // appended stay counted.
    if (cancelled_) return WriteResult::Cancelled;
    size_t chunk = std::min(size, room());
    if (storage_.size() < size_ + chunk && !grow(size_ + chunk)) {
      return WriteResult::NoMemory;
    }
    chunk = std::min(chunk, storage_.size() - size_);
    // With 16384 bytes of storage, head_ 16000 and size_ 300, the tail is 16300: of a 200-byte
    // chunk, 84 go to the end and 116 to the front.
    size_t tail = (head_ + size_) % storage_.size();
    size_t first = std::min(chunk, storage_.size() - tail);
    std::memcpy(storage_.data() + tail, data, first);
    std::memcpy(storage_.data(), data + first, chunk - first);
    size_ += chunk;
    total_written_ += chunk;
    data += chunk;
    size -= chunk;
    changed_.notify_all();
  }
  return WriteResult::Written;
}

bool DownloadBuffer::add_tag(StreamTag tag) {
  std::lock_guard lock(mutex_);
  // Raising an earlier position to that of the last tag keeps the queue sorted, which lets
  // take_tags_up_to() stop at the first later tag.
  if (!tags_.empty()) tag.byte = std::max(tag.byte, tags_.back().byte);
  try {
    tags_.push_back(std::move(tag));
  } catch (const std::bad_alloc&) {
    return false;
  }
  while (tags_.size() > kMaxTags) tags_.pop_front();
  return true;
}

std::vector<StreamTag> DownloadBuffer::take_tags_up_to(uint64_t byte) {
  std::vector<StreamTag> taken;
  std::lock_guard lock(mutex_);
  if (tags_.empty() || tags_.front().byte > byte) return taken;
  try {
    while (!tags_.empty() && tags_.front().byte <= byte) {
      taken.push_back(std::move(tags_.front()));
      tags_.pop_front();
    }
  } catch (const std::bad_alloc&) {
    // What was taken so far is given; the rest waits for the next call.
  }
  return taken;
}

void DownloadBuffer::finish(int error) {
  std::lock_guard lock(mutex_);
  // The first call wins; a later one cannot replace the error code.
  if (finished_) return;
  finished_ = true;
  error_ = error;
  changed_.notify_all();
}

size_t DownloadBuffer::readable() const {
  if (new_bodies_.empty()) return size_;
  // With 700 bytes read, 500 held and a mark at 1000, 300 may be read; at the mark itself it is 0.
  // The subtraction cannot wrap, because take() drops marks that were passed.
  return static_cast<size_t>(std::min<uint64_t>(size_, new_bodies_.front() - total_read_));
}

bool DownloadBuffer::mark_new_body() {
  std::lock_guard lock(mutex_);
  try {
    new_bodies_.push_back(total_written_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A reader waiting on an empty buffer has to wake for the mark, even though no byte came with
  // it.
  changed_.notify_all();
  return true;
}

bool DownloadBuffer::at_new_body() const {
  std::lock_guard lock(mutex_);
  return !new_bodies_.empty() && new_bodies_.front() == total_read_;
}

uint64_t DownloadBuffer::total_read() const {
  std::lock_guard lock(mutex_);
  return total_read_;
}

void DownloadBuffer::start_new_body() {
  std::lock_guard lock(mutex_);
  if (!new_bodies_.empty() && new_bodies_.front() == total_read_) new_bodies_.pop_front();
}

size_t DownloadBuffer::take(unsigned char* out, size_t max, WakeWriter wake) {
  size_t count = std::min(max, size_);
  // Also keeps the modulo below from dividing by zero while no storage is allocated.
  if (count == 0) return 0;
  size_t first = std::min(count, storage_.size() - head_);
  std::memcpy(out, storage_.data() + head_, first);
  std::memcpy(out + first, storage_.data(), count - first);
  head_ = (head_ + count) % storage_.size();
  size_ -= count;
  total_read_ += count;
  // A read across the start of a new body (see read_until()) leaves it.
  while (!new_bodies_.empty() && new_bodies_.front() < total_read_) new_bodies_.pop_front();
  // Readers wait only while the buffer is empty, which a read never makes
  // it: only a writer waiting for room is woken.
  if (writer_waiting_) {
    if (wake == WakeWriter::Now) {
      changed_.notify_all();
    } else {
      writer_owed_ = true;
    }
  }
  return count;
}

size_t DownloadBuffer::read_wait(unsigned char* out, size_t max, WakeWriter wake) {
  std::unique_lock lock(mutex_);
  // About to wait for data, the reader must first wake the writer it still owes a wake-up;
  // otherwise each would wait for the other.
  if (size_ == 0 && writer_owed_) {
    writer_owed_ = false;
    changed_.notify_all();
  }
  const auto at_new_body = [this] {
    return !new_bodies_.empty() && new_bodies_.front() == total_read_;
  };
  changed_.wait(lock, [&] { return cancelled_ || finished_ || size_ > 0 || at_new_body(); });
  // A cancel wins over bytes still held, which are not handed out.
  if (cancelled_) return 0;
  return take(out, std::min(max, readable()), wake);
}

void DownloadBuffer::wake_writer() {
  std::lock_guard lock(mutex_);
  if (!writer_owed_) return;
  writer_owed_ = false;
  changed_.notify_all();
}

DownloadBuffer::ReadResult DownloadBuffer::read_until(
    unsigned char* out, size_t max, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline,
                      [&] { return cancelled_ || finished_ || size_ > 0; });
  if (cancelled_) return {ReadStatus::Cancelled};
  // Data is tested before the end, so bytes left after finish() are still read before Ended is
  // reported.
  if (size_ > 0) return {ReadStatus::Data, take(out, max)};
  if (finished_) return {ReadStatus::Ended};
  return {ReadStatus::TimedOut};
}

void DownloadBuffer::reset(size_t capacity) {
  std::lock_guard lock(mutex_);
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<unsigned char>().swap(storage_);
  capacity_ = std::max<size_t>(capacity, 1);
  head_ = 0;
  size_ = 0;
  total_written_ = 0;
  tags_.clear();
  total_read_ = 0;
  new_bodies_.clear();
  writer_waiting_ = false;
  writer_owed_ = false;
  cancelled_ = false;
  finished_ = false;
  error_ = 0;
}

void DownloadBuffer::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void DownloadBuffer::set_capacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = std::max<size_t>(capacity, 1);
  // A larger capacity may give a waiting writer room. A smaller one discards nothing: the writer
  // waits until reads bring the fill below it.
  changed_.notify_all();
}

size_t DownloadBuffer::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

size_t DownloadBuffer::fill() const {
  std::lock_guard lock(mutex_);
  return size_;
}

uint64_t DownloadBuffer::total_written() const {
  std::lock_guard lock(mutex_);
  return total_written_;
}

bool DownloadBuffer::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool DownloadBuffer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

int DownloadBuffer::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool DownloadBuffer::drained() const {
  std::lock_guard lock(mutex_);
  return finished_ && size_ == 0;
}

}  // namespace tolvera::audio
