// SPDX-License-Identifier: GPL-3.0-or-later
// Setting up one HTTP transfer on an easy handle, and reading what curl
// says about it afterwards: which result code a curl error becomes, and
// the few facts of a response the input acts on.
//
// Plain functions on the input's thread; none waits or calls back.
#ifndef TOLVERA_AUDIO_INPUT_HTTP_CURL_TRANSFER_H
#define TOLVERA_AUDIO_INPUT_HTTP_CURL_TRANSFER_H

#include <cstdint>
#include <optional>

#include "input/http/curl_handles.h"
#include "input/http/reconnect.h"
#include "input/input.h"

namespace tolvera::audio {

// The functions curl calls during the transfer, and what they get.
struct TransferCallbacks {
  curl_write_callback on_header;
  curl_write_callback on_body;
  curl_xferinfo_callback on_progress;
  void* context;
};

// Sets every option of the first request: the address, protocols,
// redirects, timeouts, TLS, proxy, agent, the request for in-band metadata
// ("Icy-MetaData: 1", which every later request of the transfer sends
// too), the starting offset and the callbacks. aliases and headers must
// outlive the handle's transfers. Returns BASS_OK, or BASS_ERROR_MEM /
// BASS_ERROR_UNKNOWN when an option is refused.
int configure_transfer(CurlEasy& easy, const DownloadRequest& request,
                       CurlStringList& aliases, CurlStringList& headers,
                       const TransferCallbacks& callbacks);

// Makes *easy a fresh handle for the multi handle's transfers and sets it up
// with configure_transfer(). Returns BASS_OK, BASS_ERROR_MEM when the easy
// or the multi handle could not be made, or configure_transfer()'s error.
int make_transfer(std::optional<CurlEasy>* easy, const CurlMulti& multi,
                  const DownloadRequest& request, CurlStringList& aliases,
                  CurlStringList& headers, const TransferCallbacks& callbacks);

// Sets what a later request of the same transfer asks for: the bytes from
// range_start on (none: the whole resource), with a fresh name lookup.
bool configure_reconnection(CurlEasy& easy, std::optional<uint64_t> range_start);

// What the transfer was doing when curl gave up, for the codes whose
// meaning depends on it.
struct TransferState {
  bool head_accepted = false;  // the final response's head had arrived
  bool out_of_memory = false;  // a callback ran out of memory
  int head_result = BASS_OK;   // why the head was refused, if it was
  bool cancelled = false;
};

// The library's error code for curl's result.
int error_of(CURLcode code, const TransferState& state);

// The body length the response announced, or -1.
int64_t announced_length(const CurlEasy& easy);
// The response's status code, or 0.
int response_status(const CurlEasy& easy);
// True when the response's body comes in chunks (Transfer-Encoding).
bool response_is_chunked(const CurlEasy& easy);
// The Content-Range of a 206 response, if it has a valid one.
std::optional<ContentRange> response_range(const CurlEasy& easy, int status);

}  // namespace tolvera::audio

#endif
