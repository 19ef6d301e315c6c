// SPDX-License-Identifier: GPL-3.0-or-later
// The capture buffer: the blocks the current play request has downloaded,
// oldest first, up to a bound.
//
// Each block is kept whole in storage of its own, linked into a list. An
// append copies only the new block and never moves what is held, so the
// download thread that appends never stalls, however much the buffer holds.
// Beyond the bound the oldest whole blocks are dropped, so the buffer always
// holds the most recent audio.
//
// The buffer belongs to one request at a time, named by a number that grows
// with every request. A block comes with the number of the request whose
// stream downloaded it and is dropped unless that request owns the buffer:
// the stream of a superseded request may still deliver blocks, on its own
// download thread, while the newest request starts over.
//
// Body offsets number the bytes of the owner's stream as they were
// appended, 0 being the first after StartRequest; the buffer counts every
// byte that came, kept or not, so it can say at which body offset the run
// of bytes it holds begins, and a reader can name bytes by their place in
// the stream. A block lost for want of memory (or a Clear) breaks the run:
// what is held before it stays held, but a reader sees only the newest
// unbroken run, whose bytes follow each other in the body.
//
// A reader takes a View: the held blocks, shared, taken under the lock
// without copying a byte, so the download thread never waits for a copy.
// The view keeps its blocks alive after the buffer has dropped them, and
// copies them out wherever the reader likes (off the UI thread).
//
// Threads: every call may come from any thread. A lock of the buffer's own
// is held only to link and unlink blocks; blocks are allocated and freed
// outside it, so an append never waits for memory being given back.
#ifndef TOLVERA_APP_CAPTUREBUFFER_H
#define TOLVERA_APP_CAPTUREBUFFER_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CaptureBuffer {
 public:
  // 256 MiB: about 9.3 hours at 64 kbit/s, 4.7 at 128 and 1.9 at 320,
  // which is a long listening session at the usual rates, while the memory
  // stays small beside what a desktop has.
  static constexpr std::size_t DefaultLimit = std::size_t{256} << 20;
  // What a block costs beyond its bytes: its list node and the allocator's
  // headers, estimated. It counts against the limit, so that a station that
  // sends tiny blocks cannot make the bookkeeping outgrow the bound.
  static constexpr std::size_t BlockOverhead = 64;

  // maximum: how many bytes the blocks may cost in all, each its length
  // plus BlockOverhead.
  explicit CaptureBuffer(std::size_t maximum = DefaultLimit)
      : limit(maximum) {}

  enum class Appended {
    Stored,    // the block is the newest one held (older ones may be gone)
    Stale,     // another request owns the buffer: the block is dropped
    NoMemory,  // no memory for a copy: the block is dropped
  };

  // Stores a copy of count bytes from data if request owns the buffer, then
  // drops the oldest blocks until the rest fit the limit (a block that alone
  // exceeds it leaves nothing). Never throws.
  Appended Append(std::uint64_t request, const void* data,
                  std::size_t count) noexcept;

  // Gives the buffer to request and empties it, unless a newer request owns
  // it already. True if request owns it now.
  bool StartRequest(std::uint64_t request);

  // The download of request has ended: no byte follows what has come (a
  // file played to its end, a station given up). Nothing if request no
  // longer owns the buffer.
  void EndRequest(std::uint64_t request);

  // Empties the buffer and gives its storage back; the owner stays.
  void Clear();

  // The bytes of the blocks held.
  std::size_t Size() const;
  // The body offset of the first byte of the newest unbroken run held (of
  // the next one to come when that run is empty).
  std::uint64_t Start() const;

  // The blocks of the newest unbroken run at one moment, with where they
  // sit in the body.
  class View {
   public:
    std::uint64_t Request() const { return owner; }
    std::uint64_t Start() const { return start; }
    std::uint64_t End() const { return end; }
    // True when the download had ended by then: End() is the body's end.
    bool Complete() const { return complete; }
    // The bytes from body offset from (at least Start()) to End().
    std::string Bytes(std::uint64_t from) const;

   private:
    friend class CaptureBuffer;
    std::vector<std::shared_ptr<const std::vector<unsigned char>>> blocks;
    std::uint64_t owner = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool complete = false;
  };
  // Takes the run's blocks without copying them.
  View Look() const;
  // The blocks held, in order, as one string. Holds the lock while it
  // copies: for looking at the buffer, not for a path a download waits on.
  std::string Contents() const;

 private:
  using Block = std::vector<unsigned char>;
  using Shared = std::shared_ptr<const Block>;

  static std::size_t Cost(const Shared& block) {
    return block->size() + BlockOverhead;
  }

  const std::size_t limit;
  mutable std::mutex mutex;
  // Guarded by mutex.
  std::list<Shared> blocks;
  std::size_t bytes = 0;  // the blocks' lengths
  std::uint64_t next = 0;       // body offset of the next byte to come
  std::size_t runBytes = 0;     // the newest blocks' lengths, up to next,
                                // with no block lost between them
  std::size_t cost = 0;   // their cost against the limit
  std::uint64_t owner = 0;
  bool ended = false;  // the owner's download has ended
};

#endif
