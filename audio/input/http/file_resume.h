// SPDX-License-Identifier: GPL-3.0-or-later
// Resuming a file (a body with a length, kept whole) after its connection
// broke: which byte to ask for, and whether a later response is the rest
// of the same resource.
//
// The first response fixes where in the resource its body begins (the
// offset asked for, or a 206's Content-Range) and how long the resource
// is. A later response is accepted as a 206 that starts at or before the
// byte wanted, or as a 200 with the whole resource again (a server that
// ignores ranges), both of the same length; any other answer means the
// resource has changed, and the stream ends.
//
// Plain values on the input's thread.
#ifndef TOLVERA_AUDIO_INPUT_HTTP_FILE_RESUME_H
#define TOLVERA_AUDIO_INPUT_HTTP_FILE_RESUME_H

#include <cstdint>
#include <optional>

#include "input/http/reconnect.h"

namespace tolvera::audio {

class FileResume {
 public:
  // The first body begins: requested_offset is the byte asked for,
  // announced its length, range the response's Content-Range (206 only).
  void begin(uint64_t requested_offset, int64_t announced,
             std::optional<ContentRange> range);

  // The resource's byte to ask for once handed_on body bytes were passed on.
  uint64_t next_byte(uint64_t handed_on) const { return origin_ + handed_on; }

  // A later response to a request for next_byte(handed_on): how many of its
  // first bytes the stream has already, or nullopt when it is not the rest
  // of the same resource.
  std::optional<uint64_t> already_had(uint64_t handed_on, int status, int64_t announced,
                                      std::optional<ContentRange> range) const;

 private:
  uint64_t origin_ = 0;          // the resource's byte the first body began at
  int64_t resource_length_ = -1;  // the whole resource's, when known
};

}  // namespace tolvera::audio

#endif
