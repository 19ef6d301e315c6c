// A stream's HTTP/HTTPS download, on a thread it owns.
//
// The thread runs libcurl transfers and appends the body to the stream's
// DownloadBuffer, waiting there while the buffer is full. It passes every
// body block (and, when asked, the first response's headers) to the
// caller's download callback, holding none of the library's locks while it
// does. When asked to, it holds those calls until the opener releases them
// (see stream/callback_hold.h). cancel() is prompt wherever the thread is:
// connecting, waiting for data (curl_multi_wakeup), waiting for room in the
// buffer, or waiting to reconnect.
//
// Reconnecting: once the stream is under way (a file's body has begun, or
// the units of a live one were found), a connection that ends before the
// stream does is made again on the same thread, on the schedule of
// input/http/reconnect.h: closed by the server (a body without a length), reset,
// stalled beyond the timeout, or answered with an error on a later
// attempt. A 404 or 410 on a later attempt, giving up, a file complete, a
// chunked body's last chunk, or a resource without a length that turns out
// to have ended (input/http/splice.h) end the download. A file (a body whose
// length is at most max_known_length, kept whole) resumes with a range
// request from the byte reached; any other body is joined by its units.
// Every body passes through a Splicer, which joins the connections so that
// the callback and the buffer get each byte or unit once, in order. Not
// reconnected: a stream cancelled, one whose decoder found it broken
// (close_connection()), and a failure before the stream got under way.
// connected() is false between connections.
#ifndef TOLVERA_AUDIO_NETWORK_H
#define TOLVERA_AUDIO_NETWORK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "bass.h"
#include "decoder/decoder.h"
#include "stream/download_buffer.h"
#include "stream/callback_hold.h"
#include "input/http/reconnect.h"
#include "input/http/splice.h"
#include "input/http/response_head.h"

namespace tolvera::audio {

enum class ProxyMode { Environment, None, Explicit };

struct NetSettings {
  uint32_t timeout_ms = 5000;
  std::string agent = "Tolvera/1.0";
  ProxyMode proxy_mode = ProxyMode::Environment;
  std::string proxy;    // with ProxyMode::Explicit
  std::string ca_file;  // empty: the system's trust store
};

enum class HeaderDelivery { Skip, PassToCallback };

struct DownloadRequest {
  std::string url;  // as prepare_url made it
  uint64_t offset = 0;
  NetSettings settings;
  HeaderDelivery headers = HeaderDelivery::Skip;
  DOWNLOADPROC* proc = nullptr;
  void* user = nullptr;
  // Hold: proc gets nothing until release(); a cancel discards the calls.
  CallbackMode callbacks = CallbackMode::Direct;
  // A body whose announced length is at most this is kept whole: the buffer
  // grows to the length and the download never waits for room.
  uint64_t max_known_length = 64ull * 1024 * 1024;
  // Called on the download thread as the last thing it does.
  std::function<void()> on_finished;
  // The formats whose units a body without a length is spliced by when it
  // reconnects; with none, such a body is not reconnected.
  std::span<const DecoderPlugin* const> formats;
  ReconnectTiming reconnect;
};

// The longest network timeout; a larger setting is clamped to it.
inline constexpr uint32_t kMaxTimeoutMs = 2'147'483'647;

// True on a thread that is inside a download callback right now (of any
// stream). Such a thread must never wait for a download thread to end: the
// one it waits for may be waiting for it.
bool inside_download_callback();

class HttpDownload : public std::enable_shared_from_this<HttpDownload> {
 public:
  // Starts the download thread. Returns null and sets *error on failure.
  static std::shared_ptr<HttpDownload> start(
      DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer,
      int* error);
  ~HttpDownload();
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Blocks until the final response's headers have arrived (BASS_OK), the
  // download has ended without them (its error code), or the deadline has
  // passed (BASS_ERROR_TIMEOUT).
  int wait_for_headers(std::chrono::steady_clock::time_point deadline);

  // The body length the server announced when it is kept whole (see
  // max_known_length), else -1. Valid once wait_for_headers() returned OK.
  int64_t known_length() const { return known_length_.load(); }
  bool connected() const { return connected_.load(); }

  // Any thread, any time, never waits: aborts the transfer promptly. No
  // callback starts after it returns; held calls are discarded.
  void cancel();
  // Any thread, never waits: the held calls are delivered in order on the
  // download thread, which then calls back directly.
  void release();
  // True once the download released its held calls by itself (see
  // CallbackHold): its callback may be running.
  bool released_by_itself() const { return hold_.released_by_download(); }
  // Any thread, never waits: closes the connection as if it had broken. The
  // callback still gets its final call.
  void close_connection();
  // Any thread: let the socket wake the download thread only once this many
  // bytes are waiting (SO_RCVLOWAT), so that a live stream is read a few
  // times a second rather than packet by packet. The end of the connection
  // and a stall still wake it.
  void set_read_batch(size_t bytes);
  // Waits for the thread to end, so that no callback is running once it
  // returns. Never call it from inside a download callback (see
  // inside_download_callback()); on the download thread itself it returns at
  // once.
  void join();
  // True once the thread has done its last work.
  bool finished() const { return finished_.load(); }

 private:
  HttpDownload(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer);
  bool configure(int* error);
  void run();
  void finish(int error);
  // Removes and frees the easy handle, which closes its connection.
  void release_transfer();
  int result_of(int curl_code) const;

  // Reconnecting (input/http/reconnect.h, input/http/splice.h); download thread only.
  // One transfer until it ends; returns its error code.
  int transfer();
  // After a transfer: whether to try again; *error is what the download
  // ends with otherwise.
  bool reconnect_after(int* error);
  // Sleeps until when, woken by cancel(); false once cancelled.
  bool wait_until(std::chrono::steady_clock::time_point when);
  // Puts the easy handle back for another request, resuming where the
  // stream is.
  bool start_attempt();
  // on_body: a body block of whatever connection; false stops the transfer.
  bool take_body(const unsigned char* data, size_t size);
  // on_header: the final head of a later attempt; false refuses it.
  bool accept_reconnected_head();
  // The first connection's body begins.
  void start_body();
  // The splicer's sink: the callback, then the buffer.
  bool pass_on(const unsigned char* data, size_t size);
  ConnectionEnd ending_of(int error) const;
  bool response_is_chunked() const;

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, int64_t, int64_t, int64_t, int64_t);

  void touch();
  // Download thread: applies the read batch to the transfer's socket.
  void apply_read_batch(size_t bytes);
  // Download thread: bytes waiting on the socket, unread.
  size_t unread_bytes() const;
  // Calls the caller's callback, marking the thread as inside one.
  void call_back(const void* buffer, DWORD length);
  // Download thread: delivers the calls held until release(), if released.
  void deliver_released();
  // Download thread: a call the callback is to get now or once released;
  // false when the transfer must stop.
  enum class CallKind { Status, Body };
  bool pass_to_callback(const char* data, size_t length, CallKind kind);

  DownloadRequest request_;
  std::shared_ptr<DownloadBuffer> buffer_;
  CallbackHold hold_;
  void* easy_ = nullptr;   // CURL*
  void* multi_ = nullptr;  // CURLM*
  void* aliases_ = nullptr;  // curl_slist* of status lines taken as 200 OK
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};  // set by the thread itself
  std::once_flag joined_;

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> broken_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> out_of_memory_{false};
  std::atomic<bool> connected_{true};
  std::atomic<int64_t> known_length_{-1};
  std::atomic<int64_t> last_activity_ns_{0};
  std::atomic<size_t> read_batch_{1};
  size_t applied_batch_ = 1;  // download thread

  // Reconnecting; download thread only.
  Splicer splicer_;
  ReconnectSchedule schedule_;
  int attempt_ = 0;             // 0: the first request, then each reconnection
  uint64_t body_origin_ = 0;    // the resource's byte the first body began at
  int64_t resource_length_ = -1;  // with a length: the whole resource's
  bool chunked_ = false;          // the current response is chunked
  bool body_started_ = false;     // the current connection's body has begun
  bool resource_changed_ = false;  // a resumed file is not the one it was

  // The response heads as they arrive, anew for each attempt; used on the
  // download thread only.
  ResponseHead head_;
  bool header_done_ = false;
  int header_error_ = BASS_OK;
  bool ended_ = false;
  std::mutex header_mutex_;
  std::condition_variable header_changed_;
};

}  // namespace tolvera::audio

#endif
