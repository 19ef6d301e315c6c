// SPDX-License-Identifier: GPL-3.0-or-later
// A stream's HTTP/HTTPS input, on the thread its base owns
// (input/threaded_input.h; see input/input.h for the contract every input
// keeps).
//
// The thread runs libcurl transfers through one multi handle and appends
// the body to the stream's DownloadBuffer, waiting there while the buffer
// is full (time spent so is not a stall). A transfer that brings nothing
// for the network timeout has stalled and ends with BASS_ERROR_TIMEOUT.
// cancel() is prompt wherever the thread is: connecting, waiting for data
// (curl_multi_wakeup), waiting for room in the buffer, or waiting to
// reconnect.
//
// Reconnecting: once the stream is under way (a file's body has begun, or
// the units of a live one were found), a connection that ends before the
// stream does is made again on the same thread, on the schedule of
// input/http/reconnect.h: closed by the server (a body without a length),
// reset, stalled beyond the timeout, or answered with an error on a later
// attempt. A 404 or 410 on a later attempt, giving up, a file complete (or
// ended short of its announced length: a later attempt answered 416, or
// one that sent again just the bytes the stream had), a
// chunked body's last chunk, or a resource without a length that turns out
// to have ended (input/splice/splice.h) end the input. A file (a body whose
// length is at most max_known_length, kept whole) resumes with a range
// request from the byte reached (input/http/file_resume.h); any other body
// is joined by its units. Each connection's body passes through the ICY
// filter (input/icy/icy_filter.h), which takes a station's in-band metadata
// out, with that response's icy-metaint; a body with metadata is never
// taken for a file, whatever length it announces. Then it passes through a
// Splicer (input/splice/splice.h), which joins the connections so that the
// callback and the buffer get each byte or unit once, in order. Not
// reconnected: an input cancelled, one whose decoder found it broken
// (close_connection()), and a failure before the stream got under way. connected() is false between connections, and on a
// later connection of a live body until its first whole unit. Such a
// connection may bring another format (the splicer finds it; the buffer
// marks where it begins, for the decoder); one that brings no unit of any
// format within the network timeout is a failed attempt.
//
// Why the write callback waits for room rather than pausing the transfer
// (CURL_WRITEFUNC_PAUSE, with curl's CURLOPT_LOW_SPEED_* for stalls): a
// live stream keeps the buffer near full, so a paused transfer is resumed
// about once a second anyway, and curl's speed check wakes the thread every
// second, counts in whole seconds and averages over several, so that a
// station that stops sending was noticed seconds after the timeout. The
// thread's own timer notices it at the timeout, and SO_RCVLOWAT keeps the
// wake-ups to about one per batch.
//
// The pieces: curl_handles.h owns the handles, curl_transfer.h sets a
// transfer up and maps its errors, activity_timer.h and read_batch.h keep
// the stall deadline and the socket's batching, file_resume.h the range of
// a resumed file; the base owns the thread and the caller's callback; this
// class runs the transfer (http_input.cpp) and the reconnect loop
// (http_reconnect.cpp).
#ifndef TOLVERA_AUDIO_INPUT_HTTP_HTTP_INPUT_H
#define TOLVERA_AUDIO_INPUT_HTTP_HTTP_INPUT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "input/http/activity_timer.h"
#include "input/http/curl_handles.h"
#include "input/http/file_resume.h"
#include "input/http/read_batch.h"
#include "input/http/reconnect.h"
#include "input/http/response_head.h"
#include "input/icy/icy_filter.h"
#include "input/splice/splice.h"
#include "input/threaded_input.h"

namespace tolvera::audio {

class HttpInput final : public ThreadedInput {
 public:
  // Starts the input's thread. Returns null and sets *error on failure.
  static std::shared_ptr<HttpInput> start(DownloadRequest request,
                                          std::shared_ptr<DownloadBuffer> buffer,
                                          int* error);
  ~HttpInput() override;
  HttpInput(const HttpInput&) = delete;
  HttpInput& operator=(const HttpInput&) = delete;

  int64_t known_length() const override { return known_length_.load(); }
  // Written on the input's thread before the head counts as arrived, and
  // never again, so a reader after wait_for_headers() needs no lock.
  std::string final_address() const override { return final_address_; }
  int reconnect_attempt() const override { return reconnecting_.load(); }
  void set_read_batch(size_t bytes) override;

 private:
  HttpInput(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer);
  // Sets the handles up for the first request.
  int prepare() override;
  // The transfer and its reconnections, until the input ends.
  int fill() override;
  // Wakes the thread from curl_multi_poll.
  void wake() override;
  // Removes and frees the easy handle, which closes its connection.
  void release_transfer();

  // The transfer (http_input.cpp); input thread only.
  // One transfer until it ends; returns its error code.
  int transfer();
  int result_of(CURLcode code) const;
  // on_header: the final head has arrived; false refuses it.
  bool accept_head();
  // on_body: a body block of whatever connection; false stops the transfer.
  bool take_body(const unsigned char* data, size_t size);
  // The first connection's body begins.
  void start_body();
  // The first response's station texts go to the stream's StationText.
  void take_station_info();
  // The splicer's sink: the callback, then the buffer.
  bool pass_on(const unsigned char* data, size_t size);

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  // The reconnect loop (http_reconnect.cpp); input thread only.
  // After a transfer: whether to try again; *error is what the input ends
  // with otherwise.
  bool reconnect_after(int* error);
  // Sleeps until when, woken by cancel(); false once cancelled.
  bool wait_until(std::chrono::steady_clock::time_point when);
  // Puts the easy handle back for another request, resuming where the
  // stream is.
  bool start_attempt();
  // on_header: the final head of a later attempt; false refuses it.
  bool accept_reconnected_head();
  // Input thread: reconnect_attempt() is now attempt; tells the request.
  void note_reconnecting(int attempt);
  ConnectionEnd ending_of(int error) const;

  std::atomic<int> reconnecting_{0};  // reconnect_attempt(); set by note_reconnecting()
  std::atomic<int64_t> known_length_{-1};
  std::string final_address_;

  // Declared in this order so that the easy handle goes first, then the
  // multi handle, then the list the easy handle points at.
  CurlStringList aliases_;
  CurlStringList request_headers_;
  CurlMulti multi_;
  std::optional<CurlEasy> easy_;  // input thread, once started

  ActivityTimer activity_;
  ReadBatch read_batch_;

  // Input thread only. A body passes through icy_, then splicer_.
  Splicer splicer_;
  IcyFilter icy_;
  ReconnectSchedule schedule_;
  FileResume resume_;
  int attempt_ = 0;                 // 0: the first request, then each reconnection
  std::chrono::steady_clock::time_point attempt_started_{};  // of a reconnection
  bool chunked_ = false;            // the current response is chunked
  bool body_started_ = false;       // the current connection's body has begun
  bool resource_changed_ = false;   // a resumed file is not the one it was
  // The response heads as they arrive, anew for each attempt.
  ResponseHead head_;
};

}  // namespace tolvera::audio

#endif
