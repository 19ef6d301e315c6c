// SPDX-License-Identifier: GPL-3.0-or-later
// The codecs inside Ogg. The Ogg decoder reads packets out of the pages of
// one logical stream and hands them, in order, to the codec that the
// stream's first packet names; the codec decodes them into interleaved
// 32-bit float samples. One codec object serves one logical stream: a new
// link of a chain gets a new one. The codec reads its own header packets:
// the format, and the tag from the comment header.
//
// Not thread-safe: one thread at a time uses a codec.
#ifndef TOLVERA_AUDIO_DECODE_OGG_CODEC_H
#define TOLVERA_AUDIO_DECODE_OGG_CODEC_H

#include <ogg/ogg.h>

#include <cstddef>
#include <memory>

#include "decoder/decoder.h"

namespace tolvera::audio {

enum class PacketResult {
  Header,   // a header, and more are to come
  Ready,    // the last header: format() is known, audio follows
  Audio,    // audio was decoded: take() it before the next packet
  Skipped,  // an audio packet that does not decode; the stream goes on
  Error,    // a broken or unsupported header, or out of memory
};

class OggCodec {
 public:
  virtual ~OggCodec() = default;
  // The packet as libogg gives it: its bytes, and for the last packet on a
  // page the page's granule position, and the end-of-stream flag.
  virtual PacketResult packet(const ogg_packet& packet) = 0;
  // Decoded audio, a piece at a time; 0 when all is taken. The samples stay
  // valid until the next call.
  virtual size_t take(const float** samples) = 0;
  virtual PcmFormat format() const = 0;
  // The stream's tag, from its comment header; known once packet() has
  // given Ready.
  virtual StreamTag tag() const = 0;
};

// Null when out of memory. Each checks the first packet's magic itself.
std::unique_ptr<OggCodec> make_vorbis_codec();
std::unique_ptr<OggCodec> make_opus_codec();

}  // namespace tolvera::audio

#endif
