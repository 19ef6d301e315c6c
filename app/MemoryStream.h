// A growable in-memory byte stream, in which the window lays out the agent
// text for the library. (The capture buffer is CaptureBuffer: a download
// must never wait for a stream like this one to grow.)
//
// Writes append at the current position (the stream grows as needed);
// Clear gives the storage back. When memory runs out, Write throws
// std::bad_alloc and leaves the stream as it was. The stream takes no lock:
// one thread uses it at a time.
#ifndef TOLVERA_APP_MEMORYSTREAM_H
#define TOLVERA_APP_MEMORYSTREAM_H

#include <cstddef>
#include <cstring>
#include <vector>

class MemoryStream {
 public:
  // Appends count bytes from data at the position and moves the position
  // past them. Strong guarantee: on std::bad_alloc nothing has changed.
  void Write(const void* data, std::size_t count) {
    if (count == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t end = position_ + count;
    if (end > bytes_.capacity())
      bytes_.reserve(Grown(end));  // may throw; nothing has changed yet
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, bytes, count);
    position_ = end;
  }

  // Size and position 0, storage given back.
  void Clear() {
    std::vector<unsigned char>().swap(bytes_);
    position_ = 0;
  }

  void SetPosition(std::size_t position) { position_ = position; }
  std::size_t Position() const { return position_; }
  std::size_t Size() const { return bytes_.size(); }
  const unsigned char* Memory() const { return bytes_.data(); }

 private:
  // Doubles the capacity so that a long download appends in amortised
  // constant time.
  std::size_t Grown(std::size_t needed) const {
    std::size_t capacity = bytes_.capacity();
    return needed > capacity * 2 ? needed : capacity * 2;
  }

  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
};

#endif
