// SPDX-License-Identifier: GPL-3.0-or-later
// The heads of a download's HTTP responses, read line by line as libcurl
// hands them to its header callback.
//
// libcurl calls the header callback once per complete line, line ending
// included, for every response of a transfer: interim responses (1xx), the
// redirects it follows, the final response, and after a chunked body the
// trailer lines. ResponseHead reads that sequence, parses each status line
// itself ("HTTP/x[.y] NNN" and "ICY NNN"; libcurl reports an ICY head as 200
// whatever its status), and says when a head has ended whether another one
// follows, whether it is the final response's head and its body may come,
// or why the download has to stop.
//
// It mirrors how the download sets libcurl up: redirects are followed (any
// 3xx with a non-empty Location), and an ICY head is always final, because
// libcurl takes every "ICY " line as an alias of "HTTP/1.0 200".
//
// Plain data: no libcurl, no I/O, no locks. One thread uses it at a time;
// no call throws.
#ifndef TOLVERA_AUDIO_RESPONSE_HEAD_H
#define TOLVERA_AUDIO_RESPONSE_HEAD_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bass.h"

namespace tolvera::audio {

enum class HeadProgress {
  Reading,   // a line of a head that has not ended yet
  Interim,   // a head ended that is not the final one (1xx, or a redirect
             // that is followed); another head follows
  Accepted,  // the final response's head ended and is usable: its body
             // follows
  Trailer,   // a line after the accepted head (a chunked body's trailer),
             // ignored
  Refused,   // the response is unusable; result() says why. Stop the
             // transfer.
};

class ResponseHead {
 public:
  // The response heads of one request (its interim heads and its final
  // head, line endings included) may take this many bytes together. A
  // followed redirect starts a new request.
  static constexpr size_t kMaxRequestHeadBytes = 64 * 1024;

  // One line as libcurl hands it over, with its line ending. Once Refused,
  // every further call is Refused too.
  HeadProgress add_line(std::string_view line);

  // A block of the body has arrived. True once the final head has been
  // accepted; before that a body is a broken response (as after a 101
  // reply) and the head is refused with BASS_ERROR_NET.
  bool accept_body();

  // BASS_OK, or why the response was refused: BASS_ERROR_HTTP for an error
  // status, BASS_ERROR_REDIRECT for a redirect without a usable target
  // (no or an empty Location, or any ICY redirect, which is never
  // followed), BASS_ERROR_NET for a broken or oversized head,
  // BASS_ERROR_MEM.
  int result() const { return result_; }
  bool accepted() const { return state_ == State::Accepted; }
  // The latest status line's code; 0 before the first one.
  int status() const { return status_; }

  // The accepted head's lines without their line endings, each
  // zero-terminated, and one more zero after the last: what the download
  // callback gets with BASS_STREAM_STATUS. Empty until accepted.
  const std::string& block() const { return block_; }

  // The value of the accepted head's first header of this name (any
  // case), without the blanks around it; nullopt when there is none.
  std::optional<std::string_view> field(std::string_view name) const;
  // The station's metadata interval (icy-metaint): the audio bytes between
  // two metadata blocks, or 0 when the response has none or names no
  // usable one (not a decimal number from 1 to kMaxIcyInterval).
  size_t icy_interval() const;
  static constexpr size_t kMaxIcyInterval = 16 * 1024 * 1024;

 private:
  enum class State { AwaitingStatus, InHead, Accepted, Refused };
  enum class Protocol { Http, Icy };

  HeadProgress read_line(std::string_view line);
  HeadProgress end_of_head();
  HeadProgress refuse(int result);

  State state_ = State::AwaitingStatus;
  Protocol protocol_ = Protocol::Http;
  int status_ = 0;
  bool has_location_ = false;
  size_t request_bytes_ = 0;  // of the current request's heads so far
  std::string block_;         // the current head's lines
  int result_ = BASS_OK;
};

}  // namespace tolvera::audio

#endif
