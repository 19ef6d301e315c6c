// SPDX-License-Identifier: GPL-3.0-or-later
// Takes a station's in-band metadata (ICY) out of its body, so that
// nothing after it sees any: a filter around the HTTP body, in front of
// the splicer.
//
// Asked for it ("Icy-MetaData: 1"), a Shoutcast or icecast server that
// answers with "icy-metaint: N" puts a metadata block after every N bytes
// of audio: one length byte L, then L × 16 bytes of text (L = 0: an empty
// block, which most are). The filter is pushed every network read of one
// connection, in order, and pushes the audio alone on to the next stage,
// in the runs between the blocks. A block may begin, and end, anywhere in
// a read, and a read may hold several. Each connection counts its blocks
// from its own first body byte: start() begins that count anew, with that
// response's interval. Without an interval (0), everything is audio.
//
// Each block's title (tags/icy_title.h) goes to the stream's StationText
// and, as a tag keyed to the byte where it came (the next stage's
// next_byte()), to the download buffer. Most stations send the same block
// again and again, and every new connection sends the current one: only a
// block unlike the last one taken, over all connections, is a new title.
// A title lost for want of memory is lost; the audio goes on.
//
// Not thread-safe: the input's thread alone uses it.
#ifndef TOLVERA_AUDIO_INPUT_ICY_ICY_FILTER_H
#define TOLVERA_AUDIO_INPUT_ICY_ICY_FILTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "input/body_sink.h"
#include "input/download_buffer.h"
#include "tags/station_text.h"

namespace tolvera::audio {

class IcyFilter final : public BodySink {
 public:
  // The largest block: the length byte's 255 × 16.
  static constexpr size_t kMaxBlockBytes = 255 * 16;

  // audio: the next stage; tags: where the titles go, keyed by byte;
  // station_text, if any, learns every title. audio and tags outlive the
  // filter.
  IcyFilter(BodySink& audio, DownloadBuffer& tags, std::shared_ptr<StationText> station_text);

  // A connection's body begins, with this icy-metaint (0: none).
  void start(size_t interval);
  // One read of the body. False as soon as the next stage refused; the
  // rest of the read is not looked at.
  bool push(const unsigned char* data, size_t size) override;
  uint64_t next_byte() const override { return audio_.next_byte(); }

  size_t interval() const { return interval_; }

 private:
  enum class Expect { Audio, Length, Block };

  // A whole block of the station's text, padding included.
  void take_block(std::string_view block);

  BodySink& audio_;
  DownloadBuffer& tags_;
  const std::shared_ptr<StationText> station_text_;
  size_t interval_ = 0;
  Expect expect_ = Expect::Audio;
  size_t left_ = 0;  // audio bytes before the next block, or block bytes
  std::string block_;
  std::string last_block_;  // the last block taken, over all connections
};

}  // namespace tolvera::audio

#endif
