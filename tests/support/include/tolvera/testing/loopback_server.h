// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted HTTP/HTTPS server on 127.0.0.1 for tests.
//
// Each path gets a Reply that says what to send and how: status line,
// headers, body, how the length is framed, pacing, stalls, drops,
// redirects, headers that trickle in (or never end), and junk that follows
// the body for ever. Every connection runs on its own thread; stop() (and the
// destructor) wakes every thread wherever it waits (even mid-stall) and joins
// them. The server records each request's head and, per connection, how many
// body bytes it handed to the socket, so a test can compare with what the
// client received.
#ifndef TOLVERA_TESTING_LOOPBACK_SERVER_H
#define TOLVERA_TESTING_LOOPBACK_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvera::testing {

enum class Framing {
  ContentLength,  // Content-Length header, then the body
  Close,          // no length: the body ends when the server closes
  Chunked,        // Transfer-Encoding: chunked
};

// How trickled headers end (see Reply::header_interval).
enum class HeaderEnd {
  BlankLine,  // after the reply's header lines, the blank line
  Never,      // made-up header lines, one per interval, for ever
};

// What follows the body.
enum class AfterBody {
  Finish,       // the end of the reply, as its framing says
  RandomBytes,  // pseudo-random bytes for ever, as fast as the client takes
                // them (junk after the audio); counted as body bytes
};

struct Reply {
  std::string status = "HTTP/1.1 200 OK";
  std::vector<std::string> headers;  // "Name: value" lines, without CRLF
  std::string body;
  Framing framing = Framing::ContentLength;
  size_t chunk_size = 4096;  // bytes per chunk with Framing::Chunked

  // Pacing: 0 sends as fast as the socket takes it; otherwise `burst` bytes
  // at once and then bytes_per_second, in pieces of a fiftieth of a second.
  // Rates below 50 send single bytes: bytes_per_second = 2 trickles one
  // byte every 500 ms.
  size_t bytes_per_second = 0;
  size_t burst = 0;
  // Repeat the body forever (a live stream). Implies Framing::Close unless
  // chunked.
  bool loop = false;

  // Close the connection right after reading the request, sending nothing.
  bool no_reply = false;
  // Wait this long after reading the request before sending anything.
  std::chrono::milliseconds stall_before_headers{0};
  // Nonzero: the status line goes out at once, then one header line (the
  // reply's own, then the framing's and "Connection: close") every
  // header_interval, and then what header_end says.
  std::chrono::milliseconds header_interval{0};
  HeaderEnd header_end = HeaderEnd::BlankLine;
  // After this many body bytes, wait stall_for (zero: until the client goes
  // away or the server stops), then go on.
  std::optional<uint64_t> stall_after;
  std::chrono::milliseconds stall_for{0};
  // After this many body bytes, close the connection.
  std::optional<uint64_t> drop_after;
  // Not with loop or drop_after, whose bodies never end as written.
  AfterBody after_body = AfterBody::Finish;

  static Reply ok(std::string body, std::string content_type = "audio/mpeg");
  static Reply status_only(std::string status_line);
  // A redirect to a path on this server ("/x") or to an absolute address.
  static Reply redirect(std::string location,
                        std::string status_line = "HTTP/1.1 302 Found");
};

struct RecordedRequest {
  std::string head;    // request line and headers, CRLF-separated
  std::string method;
  std::string target;  // as sent: "/path?query"
  size_t connection = 0;
  // The value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct ConnectionStats {
  std::string target;       // empty if no complete request arrived
  uint64_t body_bytes = 0;  // body bytes handed to the socket
  bool ended = false;       // the server's side of it is closed
  bool peer_closed = false;  // the client closed it first
  // The server waits to send and the client reads no more: the kernel
  // holds unsent bytes and the client's receive window is closed.
  bool reader_stalled = false;
};

struct TlsIdentity {
  std::string cert_file;  // PEM
  std::string key_file;   // PEM
};

class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with the given certificate and key.
  explicit LoopbackServer(TlsIdentity identity);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Sets the reply for a path (the target without its query also matches).
  // Unknown paths get "404 Not Found".
  void set(const std::string& path, Reply reply);

  uint16_t port() const { return port_; }
  bool tls() const { return tls_ != nullptr; }
  // "http://127.0.0.1:PORT" + path (or https).
  std::string url(std::string_view path = "/") const;

  // Stops accepting, wakes and closes every connection, joins every thread.
  void stop();

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  std::vector<ConnectionStats> connections() const;
  size_t accepted() const;
  // Sum of body bytes sent over all connections.
  uint64_t body_bytes_sent() const;
  // Connections whose server side is still open.
  size_t open_connections() const;

  // Waits until at least n requests arrived (false on timeout).
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
  // Waits until no connection is open (false on timeout).
  bool wait_until_idle(std::chrono::milliseconds timeout) const;
  // Waits until an open connection's client reads no more (its
  // ConnectionStats::reader_stalled); false at the deadline.
  bool wait_for_stalled_reader(std::chrono::steady_clock::time_point deadline) const;
  // Waits until more than `sent` body bytes have gone out over all
  // connections; false at the deadline.
  bool wait_for_body_bytes_beyond(uint64_t sent,
                                  std::chrono::steady_clock::time_point deadline) const;

 private:
  struct Tls;
  struct Worker;
  class Connection;

  void start();
  void accept_loop();
  void serve(size_t index, int fd);
  std::optional<Reply> reply_for(const std::string& target) const;
  void add_body_bytes(size_t index, uint64_t n);

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd, readable once stopping
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::once_flag stopped_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Reply> replies_;
  std::vector<RecordedRequest> requests_;
  std::vector<ConnectionStats> stats_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// Returns a free TCP port on 127.0.0.1 (bound and released: a small race).
uint16_t free_port();

// A free TCP port on 127.0.0.1 for a server that another process binds
// later (icecast2 reads its port from its configuration). It lies below
// the range the kernel hands out for port 0 and for the local ends of
// outgoing connections, so that no other test's server or client can take
// it in the meantime; servers of parallel tests draw it at random.
uint16_t port_for_another_process();

}  // namespace tolvera::testing

#endif
