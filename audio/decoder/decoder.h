// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder plugins: one per family of formats, each a framer and a
// decoder behind the two small interfaces below, listed in one table.
//
// A Framer cuts the bytes from the network into whole units of its format
// (MPEG frames, ADTS frames, Ogg pages). It counts its format as found only
// after several consecutive units that agree with each other, so that a
// chance sync word in other data is never taken for it; once found, it
// searches through junk for the next unit, and hands out only whole,
// checked units, so that no partial unit and no junk reaches a decoder.
// Each unit is a verbatim copy of a contiguous run of the bytes pushed, so
// that the network layer can tell where in the stream a unit lies (it
// splices a stream's connections at unit boundaries, see input/splice/splice.h).
// A Decoder turns those units into interleaved 32-bit float samples at the
// stream's own rate and channel count. Besides the audio it reports, in
// stream order, each change of format (NewFormat, the first before any
// audio) and each tag the stream carries (NewTag: a song's title and the
// like), so that its caller can key them to the audio that follows them. A
// tag comes after the format of the audio it belongs to: a chained Ogg
// stream reports, at each link, the link's format and then its tag.
//
// Neither is thread-safe: one thread at a time uses each. Opening a stream
// offers the first bytes to every plugin's framer in table order; the first
// that finds its format wins, and its decoder must then accept the units
// (name the format) for the stream to open.
#ifndef TOLVERA_AUDIO_DECODE_DECODER_H
#define TOLVERA_AUDIO_DECODE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pcm/pcm_event.h"
#include "pcm/pcm_format.h"

namespace tolvera::audio {

enum class FrameResult {
  Frame,     // a whole unit is ready: unit()
  NeedMore,  // push more bytes (or call finish())
  Broken,    // too much junk since the last good unit
  End,       // finished and nothing more to give
};

class Framer {
 public:
  virtual ~Framer() = default;
  // Appends bytes from the network. False when out of memory.
  virtual bool push(const unsigned char* data, size_t size) = 0;
  // No more bytes will come.
  virtual void finish() = 0;
  // Takes the next whole unit; it stays in unit() until the next call.
  virtual FrameResult next() = 0;
  virtual const std::vector<unsigned char>& unit() const = 0;
  // Where unit() began in the bytes pushed: the count of bytes pushed
  // before its first one, from the framer's first push on.
  virtual uint64_t unit_start() const = 0;
  // True while bytes are being skipped in search of the next unit.
  virtual bool searching() const = 0;
  // Junk skipped since the last good unit, not counting what a tag of the
  // format declared (tags are skipped, not junk). Playback paces itself on
  // this, so that junk is never drained faster than the stream plays.
  virtual size_t junk_since_unit() const = 0;
  // The stream's bitrate in kbit/s as the units state or imply it, 0 while
  // unknown.
  virtual int bitrate_kbps() const = 0;
  // True when unit() is one of the stream's header units: what a decoder
  // needs once, before the audio, and what a server sends again at the
  // start of every connection (an Ogg stream's header pages). MPEG and
  // ADTS frames carry none.
  virtual bool unit_is_header() const { return false; }
};

enum class DecodeStatus {
  Frame,      // *samples holds *frames frames of audio
  NeedMore,   // feed the next unit
  NewFormat,  // format() changed; the next call goes on decoding
  NewTag,     // tag() holds a tag read just now; the next call goes on
  Error,      // the data cannot be decoded any further
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Feeds one whole unit from the framer. False when out of memory.
  virtual bool feed(const unsigned char* data, size_t size) = 0;
  // Decodes what has been fed. The samples stay valid until the next call.
  virtual DecodeStatus decode(const float** samples, size_t* frames) = 0;
  virtual PcmFormat format() const = 0;
  // The tag last reported by NewTag. A format that carries none (MPEG and
  // ADTS frames; their tags come from elsewhere) never reports NewTag.
  virtual StreamTag tag() const { return {}; }
};

struct DecoderPlugin {
  const char* name;
  std::unique_ptr<Framer> (*make_framer)();
  // Null when the codec library cannot be set up (out of memory).
  std::unique_ptr<Decoder> (*make_decoder)();
};

// Every format the library plays, in the order they are offered data.
std::span<const DecoderPlugin* const> decoder_plugins();

// The plugins, one per file.
extern const DecoderPlugin kMpegPlugin;
extern const DecoderPlugin kAacPlugin;
extern const DecoderPlugin kOggPlugin;

}  // namespace tolvera::audio

#endif
