// Takes a station's in-band metadata (ICY) out of its body.
//
// Asked for it ("Icy-MetaData: 1"), a Shoutcast or icecast server that
// answers with "icy-metaint: N" puts a metadata block after every N bytes
// of audio: one length byte L, then L × 16 bytes of text (L = 0: an empty
// block, which most are). IcyMetadata is fed every network read of one
// connection, in order, and hands on the audio alone, in the runs between
// the blocks, and each non-empty block whole. A block may begin, and end,
// anywhere in a read, and a read may hold several. Each connection counts
// its blocks from its own first body byte: start() begins that count anew.
// Without an interval (0), everything is audio.
//
// Not thread-safe: the input's thread alone uses it.
#ifndef TOLVERA_AUDIO_INPUT_HTTP_ICY_METADATA_H
#define TOLVERA_AUDIO_INPUT_HTTP_ICY_METADATA_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tolvera::audio {

class IcyMetadata {
 public:
  // Take a run of audio, or a whole block's text; false stops the feed.
  using AudioSink = std::function<bool(const unsigned char* data, size_t size)>;
  using BlockSink = std::function<bool(std::string_view block)>;

  // The largest block: the length byte's 255 × 16.
  static constexpr size_t kMaxBlockBytes = 255 * 16;

  IcyMetadata(AudioSink audio, BlockSink block);

  // A connection's body begins, with this icy-metaint (0: none).
  void start(size_t interval);
  // One read of the body. False as soon as a sink returned false; the rest
  // of the read is not looked at.
  bool feed(const unsigned char* data, size_t size);

  size_t interval() const { return interval_; }

 private:
  enum class Expect { Audio, Length, Block };

  AudioSink audio_;
  BlockSink block_sink_;
  size_t interval_ = 0;
  Expect expect_ = Expect::Audio;
  size_t left_ = 0;  // audio bytes before the next block, or block bytes
  std::string block_;
};

}  // namespace tolvera::audio

#endif
