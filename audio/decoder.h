// MPEG audio decoding (MPEG-1, -2 and -2.5, layers I to III) with libmpg123
// in feed mode: the caller pushes compressed bytes in and pulls decoded
// frames out as interleaved 32-bit float samples at the stream's own rate.
// Not thread-safe: one thread at a time uses a decoder.
#ifndef TOLVERA_AUDIO_DECODER_H
#define TOLVERA_AUDIO_DECODER_H

#include <cstddef>
#include <memory>

namespace tolvera::audio {

struct PcmFormat {
  long rate = 0;
  int channels = 0;
  bool operator==(const PcmFormat&) const = default;
};

enum class DecodeStatus {
  Frame,      // *samples holds *frames frames of audio
  NeedMore,   // feed more bytes
  NewFormat,  // format() changed; the next call goes on decoding
  Error,      // the data cannot be decoded any further
};

class Decoder {
 public:
  // Null when libmpg123 cannot be set up (out of memory).
  static std::unique_ptr<Decoder> create();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool feed(const unsigned char* data, size_t size);
  // Decodes the next frame. The samples stay valid until the next call.
  DecodeStatus decode(const float** samples, size_t* frames);

  PcmFormat format() const { return format_; }
  // Bitrate of the latest frame in kbit/s, 0 while unknown.
  int bitrate_kbps() const;

 private:
  explicit Decoder(void* handle) : handle_(handle) {}
  void* handle_;  // mpg123_handle*
  PcmFormat format_;
};

}  // namespace tolvera::audio

#endif
