// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded buffer between a stream's input and its decoder.
//
// One writer, the input's thread, appends the body; one reader at a time
// takes bytes from the front: the opening thread while it sniffs for a
// playlist and identifies the format, then the stream's decode thread
// while it plays. The audio thread never touches it. The lock is held only
// to copy bytes, never across I/O, so a reader never waits on the network
// while holding it, and a writer waiting for room never blocks a reader.
//
// Beside the bytes it carries the tags that the input found in the body
// out of band (an ICY station's titles), each keyed to the byte at which
// it came, counted as total_written() counts. The reader takes them by
// that byte, so that they reach the decoded audio where their song begins.
//
// A body may change its format part-way (a station that comes back with
// another codec after a reconnect): the writer marks where the new body
// begins, and read_wait() stops there, so that the decoder finishes the
// old body, says so (at_new_body()) and identifies the new one afresh.
#ifndef TOLVERA_AUDIO_DOWNLOAD_BUFFER_H
#define TOLVERA_AUDIO_DOWNLOAD_BUFFER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "pcm/pcm_event.h"

namespace tolvera::audio {

enum class WriteResult { Written, Cancelled, NoMemory };

// When a read that makes room wakes a writer waiting for it: at once, or
// only at the reader's next wake_writer(), so that a reader taking several
// pieces in a row wakes the writer once and is not preempted by it between
// pieces.
enum class WakeWriter { Now, Later };

class DownloadBuffer {
 public:
  // capacity: how many bytes it holds at most; the writer waits while full.
  explicit DownloadBuffer(size_t capacity);

  // Writer side. Appends all of data, waiting for room while the buffer is
  // full; returns Cancelled as soon as cancel() is called.
  WriteResult write(const unsigned char* data, size_t size);
  // A tag that takes effect at tag.byte. Tags are kept in the order
  // added, each at least at the byte of the one before. Of more
  // than kMaxTags not yet taken, the oldest go. False when out of memory
  // (the tag is lost; the bytes are not).
  bool add_tag(StreamTag tag);
  static constexpr size_t kMaxTags = 64;
  // The download has ended; error is BASS_OK when it completed.
  void finish(int error);
  // The next byte written begins a body of another format. False when out
  // of memory.
  bool mark_new_body();

  // Reader side. read_wait() waits until there is data, the download has
  // ended or the buffer was cancelled, and returns 0 in the last two cases;
  // it reads no further than where a new body begins, and returns 0 there
  // too (at_new_body()).
  size_t read_wait(unsigned char* out, size_t max,
                   WakeWriter wake = WakeWriter::Now);
  // True when every byte before a new body's start has been read. Until
  // start_new_body(), read_wait() returns 0.
  bool at_new_body() const;
  // Reads on into the new body.
  void start_new_body();
  // Bytes read so far, counted as total_written() counts: at a new body's
  // start, where that body begins.
  uint64_t total_read() const;
  // Wakes the writer if a read with WakeWriter::Later made room for it.
  void wake_writer();

  // What read_until() found.
  enum class ReadStatus {
    Data,       // size bytes were taken
    Ended,      // the download has ended and every byte was read
    Cancelled,  // the buffer was cancelled
    TimedOut,   // the deadline passed with no data
  };
  struct ReadResult {
    ReadStatus status;
    size_t size = 0;
  };
  // Waits until there is data, the download has ended, the buffer was
  // cancelled or the deadline has passed, and says which. It reads across
  // the start of a new body: it serves identifying a format, which reads
  // one body from its start.
  ReadResult read_until(unsigned char* out, size_t max,
                        std::chrono::steady_clock::time_point deadline);

  // The tags keyed at or before byte, in order, each given once.
  std::vector<StreamTag> take_tags_up_to(uint64_t byte);

  // Wakes every waiter; from now on writes and waits return at once.
  void cancel();
  // Empties the buffer, drops its tags and forgets finish() and cancel(),
  // for the next download of the same stream. Only once the previous writer has ended.
  void reset(size_t capacity);

  void set_capacity(size_t capacity);
  size_t capacity() const;
  size_t fill() const;
  uint64_t total_written() const;
  bool cancelled() const;
  // True once finish() was called; error() is its code.
  bool finished() const;
  int error() const;
  // True once finished and every byte has been read.
  bool drained() const;

 private:
  // With mutex_ held.
  size_t take(unsigned char* out, size_t max, WakeWriter wake = WakeWriter::Now);
  bool grow(size_t needed);                     // with mutex_ held
  size_t room() const;                          // with mutex_ held
  // Bytes that may be read before the next new body, with mutex_ held.
  size_t readable() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<unsigned char> storage_;
  size_t capacity_;
  size_t head_ = 0;
  size_t size_ = 0;
  uint64_t total_written_ = 0;
  std::deque<StreamTag> tags_;
  uint64_t total_read_ = 0;
  // Where new bodies begin, counted as total_written_, in order.
  std::deque<uint64_t> new_bodies_;
  bool writer_waiting_ = false;  // the writer waits for room
  bool writer_owed_ = false;     // a WakeWriter::Later read made room
  bool cancelled_ = false;
  bool finished_ = false;
  int error_ = 0;
};

}  // namespace tolvera::audio

#endif
