// SPDX-License-Identifier: GPL-3.0-or-later
// The HLS input's HTTP requests: playlists, segments, one at a time, each
// read whole into memory, over one connection that is kept alive between
// them (the server's keep-alive permitting).
//
// Every request has the network timeout to itself: it fails with
// BASS_ERROR_TIMEOUT when nothing arrives for that long, however long the
// requests before it took. A body beyond the limit asked for fails with
// BASS_ERROR_FORMAT as soon as it passes it. The network settings (proxy,
// agent, TLS, redirects) are the HTTP input's (input/http/curl_transfer.h).
//
// Input thread only, but for wake(), which may come from any thread and
// makes a fetch() or sleep_until() on the input's thread look at the
// cancel flag at once. Nothing here calls back into the caller's code.
#ifndef TOLVERA_AUDIO_INPUT_HLS_HLS_FETCH_H
#define TOLVERA_AUDIO_INPUT_HLS_HLS_FETCH_H

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "input/hls/hls_playlist.h"
#include "input/http/curl_handles.h"
#include "input/http/response_head.h"
#include "input/input.h"

namespace tolvera::audio {

struct HlsResponse {
  int error = BASS_OK;  // as the HTTP input's errors; BASS_ERROR_HTTP with status
  int status = 0;
  std::string body;
  std::string address;     // the address answered, after redirects
  std::string head_block;  // the final head, as BASS_STREAM_STATUS gives it
};

class HlsFetcher {
 public:
  // cancelled is the input's flag, and outlives the fetcher.
  HlsFetcher(const DownloadRequest& request, const std::atomic<bool>& cancelled);
  ~HlsFetcher();
  HlsFetcher(const HlsFetcher&) = delete;
  HlsFetcher& operator=(const HlsFetcher&) = delete;

  // Sets the handles up; BASS_OK, BASS_ERROR_MEM or BASS_ERROR_UNKNOWN.
  int configure();

  // Fetches address (a wire address) whole, or range of it. Returns
  // BASS_ERROR_ABORTED promptly once the flag is set and wake() called.
  HlsResponse fetch(const std::string& address, size_t limit,
                    std::optional<HlsByteRange> range = std::nullopt);
  // Sleeps until when, or until wake() comes first.
  void sleep_until(std::chrono::steady_clock::time_point when);
  // Any thread.
  void wake();

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  DownloadRequest request_;
  const std::atomic<bool>& cancelled_;
  // The easy handle goes first, then the multi handle, then the list the
  // easy handle points at.
  CurlStringList aliases_;
  CurlStringList headers_;
  CurlMulti multi_;
  std::optional<CurlEasy> easy_;

  // The current request's; input thread only.
  ResponseHead head_;
  HlsResponse* response_ = nullptr;
  size_t limit_ = 0;
  bool too_large_ = false;
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace tolvera::audio

#endif
