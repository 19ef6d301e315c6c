/*
 * Splits a body into audio runs and metadata blocks with a small state machine. The part expected
 * next and the bytes left of it outlive each call, so a read may end anywhere, and start() must
 * set them before a connection's first feed().
 */
#include "input/http/icy_metadata.h"

#include <algorithm>

namespace tolvera::audio {

IcyMetadata::IcyMetadata(AudioSink audio, BlockSink block)
    : audio_(std::move(audio)), block_sink_(std::move(block)) {
  // Room for the largest block up front, so appending to it in feed() need not allocate.
  block_.reserve(kMaxBlockBytes);
}

void IcyMetadata::start(size_t interval) {
  interval_ = interval;
  expect_ = Expect::Audio;
  left_ = interval;
  block_.clear();
}

bool IcyMetadata::feed(const unsigned char* data, size_t size) {
  if (interval_ == 0) return size == 0 || audio_(data, size);
  while (size > 0) {
    switch (expect_) {
      case Expect::Audio: {
        const size_t run = std::min(left_, size);
        if (!audio_(data, run)) return false;
        data += run;
        size -= run;
        left_ -= run;
        if (left_ == 0) expect_ = Expect::Length;
        break;
      }
      case Expect::Length:
        // A length byte of 3 announces 48 bytes of text.
        left_ = static_cast<size_t>(*data) * 16;
        ++data;
        --size;
        if (left_ == 0) {
          expect_ = Expect::Audio;
          left_ = interval_;
        } else {
          expect_ = Expect::Block;
          block_.clear();
        }
        break;
      case Expect::Block: {
        const size_t run = std::min(left_, size);
        block_.append(reinterpret_cast<const char*>(data), run);
        data += run;
        size -= run;
        left_ -= run;
        if (left_ == 0) {
          expect_ = Expect::Audio;
          left_ = interval_;
          // The sink gets a view of block_, which the next non-empty block overwrites.
          if (!block_sink_(block_)) return false;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace tolvera::audio
