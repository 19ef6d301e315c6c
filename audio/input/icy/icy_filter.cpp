// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/icy/icy_filter.h"

#include <algorithm>
#include <new>
#include <optional>

#include "tags/icy_title.h"

namespace tolvera::audio {

IcyFilter::IcyFilter(BodySink& audio, DownloadBuffer& tags,
                     std::shared_ptr<StationText> station_text)
    : audio_(audio), tags_(tags), station_text_(std::move(station_text)) {
  // Room for the largest block up front lets push() append without allocating, since clearing
  // keeps the capacity.
  block_.reserve(kMaxBlockBytes);
}

// A block cut off by the previous connection's end is dropped here; last_block_ stays, so the new
// connection's repeat of it is skipped.
void IcyFilter::start(size_t interval) {
  interval_ = interval;
  expect_ = Expect::Audio;
  left_ = interval;
  block_.clear();
}

// With interval 4, a read of 10 bytes whose length byte is 1 gives 4 audio bytes, the length, and
// 5 of 16 block bytes; left_ carries the missing 11 into the next read.
bool IcyFilter::push(const unsigned char* data, size_t size) {
  if (interval_ == 0) return size == 0 || audio_.push(data, size);
  while (size > 0) {
    switch (expect_) {
      case Expect::Audio: {
        const size_t run = std::min(left_, size);
        if (!audio_.push(data, run)) return false;
        data += run;
        size -= run;
        left_ -= run;
        if (left_ == 0) expect_ = Expect::Length;
        break;
      }
      case Expect::Length:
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
          take_block(block_);
        }
        break;
      }
    }
  }
  return true;
}

void IcyFilter::take_block(std::string_view block) {
  if (block == last_block_) return;
  std::optional<IcyTitle> parsed;
  try {
    // Remembered before parsing, so a block that yields no title is not parsed again when it
    // repeats.
    last_block_.assign(block);
    parsed = parse_icy_metadata(block);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!parsed) return;
  // The title must be learned before it is moved into the tag below.
  if (station_text_ && !parsed->title.empty()) station_text_->learn(parsed->title);
  StreamTag tag;
  // The audio ahead of the block has already been pushed, so this is the position of the first
  // byte after it.
  tag.byte = audio_.next_byte();
  tag.title = std::move(parsed->title);
  tag.stream_url = std::move(parsed->stream_url);
  tag.encoding = TagEncoding::AsSent;
  tags_.add_tag(std::move(tag));  // out of memory, the title is lost
}

}  // namespace tolvera::audio
