// SPDX-License-Identifier: GPL-3.0-or-later
// Where a stream's bytes come from: the seam between a stream and its
// source.
//
// An Input runs on a thread it owns. It appends the body it fetches to the
// stream's DownloadBuffer, waiting there while the buffer is full, and
// passes every body block (and, when asked, the first response's status
// block) to the caller's download callback on that thread, holding none of
// the library's locks while it does. Given a CallbackHold, it keeps those
// calls there until release() (see input/callback_hold.h). Whatever the input
// does inside (one HTTP transfer that reconnects, or, for a segmented
// station, many transfers in turn), the stream sees one body in order.
//
// A stream may be fed by several inputs in turn (the opener tries playlist
// entries one after another): each one writes into a buffer that was reset
// for it, and the previous one has ended (join()) before the next starts.
//
// Calls and threads:
// - make_input() runs on the opening thread; it never waits for the
//   network.
// - wait_for_headers() blocks the opening thread until the response has
//   begun, the input has ended without one, or the deadline.
// - cancel(), release(), close_connection(), set_read_batch() may come from
//   any thread at any time and never wait; cancel() is prompt wherever the
//   input's thread is (connecting, waiting for data or for room, waiting to
//   reconnect), and no callback starts after it returns.
// - join() waits for the input's thread; it must never run inside a
//   download callback (inside_download_callback()), where the thread waited
//   for may be waiting for the caller.
// - The observers (known_length(), final_address(), connected(),
//   reconnect_attempt(), finished()) never wait.
#ifndef TOLVERA_AUDIO_INPUT_H
#define TOLVERA_AUDIO_INPUT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "bass.h"
#include "decoder/decoder.h"
#include "input/http/reconnect.h"
#include "input/callback_hold.h"
#include "input/download_buffer.h"
#include "tags/station_text.h"

namespace tolvera::audio {

enum class ProxyMode { Environment, None, Explicit };

struct NetSettings {
  uint32_t timeout_ms = 5000;
  std::string agent = "Tolvera/1.0";
  ProxyMode proxy_mode = ProxyMode::Environment;
  std::string proxy;    // with ProxyMode::Explicit
  std::string ca_file;  // empty: the system's trust store

  // The network timeout, within what the library takes (kMaxTimeoutMs).
  std::chrono::milliseconds timeout() const;
};

enum class HeaderDelivery { Skip, PassToCallback };

// What the address is known to serve: a resource whose body is the stream
// (or a playlist of stations), or an HLS playlist, whose segments are.
enum class SourceKind { Body, Segmented };

// What a stream asks of its input: an address and how to fetch it.
struct DownloadRequest {
  std::string url;  // as prepare_url made it
  SourceKind source = SourceKind::Body;
  uint64_t offset = 0;
  NetSettings settings;
  HeaderDelivery headers = HeaderDelivery::Skip;
  DOWNLOADPROC* proc = nullptr;
  void* user = nullptr;
  // Set: proc gets nothing until the hold is released (Input::release());
  // a cancel discards the calls. Null: proc is called as the body arrives.
  std::shared_ptr<CallbackHold> hold;
  // A body whose announced length is at most this is kept whole: the buffer
  // grows to the length and the input never waits for room.
  uint64_t max_known_length = 64ull * 1024 * 1024;
  // Called on the input's thread as the last thing it does.
  std::function<void()> on_finished;
  // Called on the input's thread after each change of reconnect_attempt().
  std::function<void()> on_reconnect_change;
  // The formats whose units a body without a length is spliced by when it
  // reconnects; with none, such a body is not reconnected.
  std::span<const DecoderPlugin* const> formats;
  ReconnectTiming reconnect;
  ReconnectWatcher reconnect_watcher;  // empty but in the library's tests
  // Where the station's texts go, if anywhere: the first response's
  // icy-name, icy-genre and icy-url, and every title sent in band.
  std::shared_ptr<StationText> station_text;
};

// The longest network timeout; a larger setting is clamped to it.
inline constexpr uint32_t kMaxTimeoutMs = 2'147'483'647;

inline std::chrono::milliseconds NetSettings::timeout() const {
  return std::chrono::milliseconds(timeout_ms < kMaxTimeoutMs ? timeout_ms : kMaxTimeoutMs);
}

// True on a thread that is inside a download callback right now (of any
// stream). Such a thread must never wait for an input's thread to end: the
// one it waits for may be waiting for it.
bool inside_download_callback();

class Input {
 public:
  virtual ~Input() = default;

  // Blocks until the final response's head has arrived (BASS_OK), the input
  // has ended without one (its error code), or the deadline has passed
  // (BASS_ERROR_TIMEOUT).
  virtual int wait_for_headers(std::chrono::steady_clock::time_point deadline) = 0;

  // The body length the source announced when it is kept whole (see
  // max_known_length), else -1. Valid once wait_for_headers() returned OK.
  virtual int64_t known_length() const = 0;
  // The address the body comes from: the request's, or where its redirects
  // led. Valid once wait_for_headers() returned OK; a playlist's relative
  // entries are resolved against it.
  virtual std::string final_address() const = 0;
  // False between connections, and once the input has ended.
  virtual bool connected() const = 0;
  // While the input is between connections and means to make one again:
  // the number of the attempt under way or waited for, 1 for the first
  // after the break. 0 while connected, and once the input has ended.
  virtual int reconnect_attempt() const { return 0; }

  // Aborts the input promptly. No callback starts after it returns; held
  // calls are discarded.
  virtual void cancel() = 0;
  // The held calls are delivered in order on the input's thread, which then
  // calls back directly.
  virtual void release() = 0;
  // Closes the connection as if it had broken, for data the decoder found
  // broken; it is not made again. The callback still gets its final call.
  virtual void close_connection() = 0;
  // Lets the input wake for about this many bytes at a time rather than
  // for every packet, so that a live stream is read a few times a second.
  // The end of the connection and a stall still wake it.
  virtual void set_read_batch(size_t bytes) = 0;

  // Waits for the input's thread to end, so that no callback is running
  // once it returns. On the input's own thread it returns at once.
  virtual void join() = 0;
  // True once the input's thread has done its last work.
  virtual bool finished() const = 0;
};

// Starts the input for request.url (an address prepare_url accepted: http
// or https), writing into buffer: the HTTP input, or for
// SourceKind::Segmented the HLS input. Returns null and sets *error
// (BASS_ERROR_MEM, BASS_ERROR_PROTOCOL, BASS_ERROR_UNKNOWN) on failure.
std::shared_ptr<Input> make_input(DownloadRequest request,
                                  std::shared_ptr<DownloadBuffer> buffer, int* error);

}  // namespace tolvera::audio

#endif
