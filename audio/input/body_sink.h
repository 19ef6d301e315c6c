// SPDX-License-Identifier: GPL-3.0-or-later
// One stage of the chain an input's body passes through on the input's
// thread, in the manner of a filter stream: each stage takes the bytes the
// stage before it hands on, and hands on what the stage after it is to
// see. For an HTTP body: the ICY filter (input/icy/icy_filter.h), which
// takes the station's metadata out, then the splicer
// (input/splice/splice.h), which joins the connections.
//
// Not thread-safe: the input's thread alone pushes into a chain.
#ifndef TOLVERA_AUDIO_INPUT_BODY_SINK_H
#define TOLVERA_AUDIO_INPUT_BODY_SINK_H

#include <cstddef>
#include <cstdint>

namespace tolvera::audio {

class BodySink {
 public:
  virtual ~BodySink() = default;

  // The next bytes of the current connection's body. False stops the
  // transfer (cancelled, no room, no memory, or of no further use).
  virtual bool push(const unsigned char* data, size_t size) = 0;
  // The byte of the body as the stream gets it (counted as the download
  // buffer counts) at which the next byte pushed takes effect, for a tag
  // found in band to be keyed to.
  virtual uint64_t next_byte() const = 0;
};

}  // namespace tolvera::audio

#endif
