// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' scripted HTTP and HTTPS server: one event loop over plain and
// TLS connections, the replies' pacing, faults and records. It is long
// because the loop, the TLS handshake and the pacing share one connection
// state; split apart, each piece would need that state passed around.
#include "tolvera/testing/loopback_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

namespace tolvera::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection waits for the client's request or TLS handshake, and
// lingers after the reply for the client to close first (so that closing
// never resets data the client has not read yet).
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kLinger = std::chrono::seconds(2);
// How often a send that waits for room looks again at the client's window.
constexpr auto kReaderCheck = std::chrono::milliseconds(20);

// The setting is process-wide, so it is made once however many servers start. Plain sends pass
// MSG_NOSIGNAL, but OpenSSL writes to the socket itself, and without this a client that has gone
// away would end the whole test process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Folds only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What ended a wait. Stopped takes precedence over Ready when both hold, and Ready also covers an
// error or hang-up on the socket, which the next read or write then meets.
enum class Wait { Ready, Stopped, Timeout };

// Whether the client reads no more for now: the kernel holds bytes that it
// could not hand to the client (the send queue is not empty) and the
// client's advertised receive window has no room for a segment, so the
// client's socket buffer is full and nothing moves until it reads. Older
// kernels do not report the window; there a send queue that the client
// takes nothing from over one check has to do (`previous_queue`).
bool reader_stalled(int fd, int* previous_queue) {
  int queued = 0;
  // Forgetting the old queue here keeps a later, unrelated backlog of the same size from looking
  // unchanged.
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) {
    *previous_queue = 0;
    return false;
  }
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // The kernel sets `length` to what it filled in, so this tests that the window field is wholly
  // inside that part.
  if (length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
    // The lower bound of 1 matters when the segment size is reported as 0: an unsigned window is
    // never below 0, so even a closed window would not count as stalled.
    return info.tcpi_snd_wnd < std::max<uint32_t>(info.tcpi_snd_mss, 1);
  }
  // The first check finds a previous queue of 0 and so never reports a stall. Queues of 5000 and
  // 5000 bytes give a stall at the second check, 5000 and 3000 do not.
  bool unchanged = queued == *previous_queue;
  *previous_queue = queued;
  return unchanged;
}

}  // namespace

// Owns the context. SSL_CTX_free accepts null, which covers a context that could not be created.
struct LoopbackServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// A connection's thread and its end marker. It lives on the heap because the thread keeps a
// pointer to it while `workers_` may grow and move its elements.
struct LoopbackServer::Worker {
  std::thread thread;
  // Set by the thread as its last act and read by accept_loop; atomic because the thread sets it
  // without holding `mutex_`.
  std::atomic<bool> done{false};
};

// One accepted socket, plain or TLS, non-blocking underneath; every wait
// also watches the server's wake descriptor so that stop() ends it at once.
class LoopbackServer::Connection {
 public:
  // Takes over `fd`, which the destructor closes; `wake_fd` is only borrowed from the server.
  Connection(int fd, int wake_fd, SSL_CTX* ctx) : fd_(fd), wake_fd_(wake_fd) {
    if (ctx != nullptr) {
      ssl_ = SSL_new(ctx);
      if (ssl_ != nullptr) {
        SSL_set_fd(ssl_, fd_);
        // Partial writes let SSL_write return after part of the data, so that send_all can advance
        // through it. The second mode allows a repeated write to come from a different buffer
        // address.
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE |
                               SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_accept_state(ssl_);
      }
    }
  }
  ~Connection() {
    // SSL_set_fd does not hand the descriptor to OpenSSL, so it needs its own close, after the
    // session that uses it is gone.
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }
  // A copy would free the session and close the descriptor a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool stopped() const { return stopped_; }
  // Also true after a failed read or write, not only after an orderly close by the client.
  bool peer_closed() const { return peer_closed_; }
  // Called (on this connection's thread) whenever the client starts or
  // stops reading what waits to be sent.
  void on_reader_stalled(std::function<void(bool)> report) { report_ = std::move(report); }

  // The deadline is a fixed point in time, so the rounds of the handshake share it instead of each
  // starting anew. A plain connection succeeds at once.
  bool handshake(Clock::time_point deadline) {
    if (ssl_ == nullptr) return true;
    for (;;) {
      int result = SSL_do_handshake(ssl_);
      if (result == 1) return true;
      int error = SSL_get_error(ssl_, result);
      // TLS may need to read in order to write and the other way round, so OpenSSL says which
      // event to wait for. 0 stands for an error that waiting cannot cure.
      short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                     : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                     : 0;
      // The error queue belongs to the thread and SSL_get_error consults it, so a leftover entry
      // could make a later call's result look like a failure.
      ERR_clear_error();
      if (events == 0 || wait(events, deadline) != Wait::Ready) return false;
    }
  }

  // Reads up to and including the blank line that ends the request head.
  bool read_head(std::string* head, Clock::time_point deadline) {
    char buffer[1024];
    while (head->find("\r\n\r\n") == std::string::npos) {
      // Checked before each read, so the head can pass 64 KiB by up to one buffer before it is
      // refused.
      if (head->size() > 64 * 1024) return false;
      // Byte by byte would be slow; reading more than the head is harmless
      // because these clients send nothing after a GET's head.
      long n = read_some(buffer, sizeof buffer, deadline);
      // 0 means the client is gone, -1 that the time ran out or the server stops.
      if (n <= 0) return false;
      head->append(buffer, static_cast<size_t>(n));
    }
    // Keeps the line end of the last header line and drops the blank line with whatever followed
    // it. "GET / HTTP/1.1", "Host: a" and the blank line become a head that ends in "Host: a\r\n".
    head->resize(head->find("\r\n\r\n") + 2);
    return true;
  }

  // Sends everything; false if the server stops or the connection fails.
  bool send_all(const char* data, size_t size) {
    while (size > 0) {
      long n;
      if (ssl_ != nullptr) {
        // SSL_write takes its length as an int, so a large body goes in calls of at most 1 MiB.
        n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (n <= 0) {
          int error = SSL_get_error(ssl_, static_cast<int>(n));
          ERR_clear_error();
          short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
          if (events == 0) {
            peer_closed_ = true;
            return false;
          }
          if (wait_for_room(events) != Wait::Ready) return false;
          continue;
        }
      } else {
        n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_for_room(POLLOUT) != Wait::Ready) return false;
            continue;
          }
          // With the retryable cases handled above, any other error counts as the client having
          // gone.
          peer_closed_ = true;
          return false;
        }
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Sends the status line and the header lines, all at once or trickled as
  // the reply says; false if the server stops or the client goes away.
  bool send_head(const Reply& reply, const std::vector<std::string>& lines) {
    // Without an interval the whole head goes out as one buffer, and `header_end` is not
    // consulted.
    if (reply.header_interval.count() == 0) {
      std::string head = reply.status + "\r\n";
      for (const auto& line : lines) head += line + "\r\n";
      head += "\r\n";
      return send_all(head.data(), head.size());
    }
    auto send_line = [&](const std::string& line) {
      std::string text = line + "\r\n";
      return send_all(text.data(), text.size());
    };
    // The pause comes before the line, so the status line leaves at once and each later line one
    // interval after the last. The pause also notices a client that closes between lines.
    auto next_line = [&](const std::string& line) {
      return pause(Clock::now() + reply.header_interval) && send_line(line);
    };
    if (!send_line(reply.status)) return false;
    for (const auto& line : lines) {
      if (!next_line(line)) return false;
    }
    if (reply.header_end == HeaderEnd::Never) {
      // The loop has no end of its own: it leaves only when a pause or a send fails, so the client
      // never sees the blank line that completes the head.
      for (uint64_t n = 1;; ++n) {
        if (!next_line("X-Filler-" + std::to_string(n) + ": " + std::to_string(n))) {
          return false;
        }
      }
    }
    return next_line("");
  }

  // Waits until `until` (forever without one) while discarding anything the
  // client sends; false if the server stops or the client closes.
  bool pause(std::optional<Clock::time_point> until) {
    char scratch[4096];
    for (;;) {
      // Reaching the time is the success case here. Incoming data does not move `until`; the loop
      // just goes on waiting for the same point.
      Wait result = wait(POLLIN, until);
      if (result == Wait::Timeout) return true;
      if (result == Wait::Stopped) return false;
      if (!discard(scratch, sizeof scratch)) return false;
    }
  }

  // Ends the reply: sends the TLS close, half-closes, and lingers until the
  // client closes too (bounded), so that no unread data is reset.
  void finish() {
    if (ssl_ != nullptr) {
      // Called once, so it sends the server's close notice without insisting on the client's
      // answer.
      SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    char scratch[4096];
    auto deadline = Clock::now() + kLinger;
    // Skipped when the client is already known to be gone, as there is nobody left to wait for.
    while (!peer_closed_ && wait(POLLIN, deadline) == Wait::Ready) {
      if (!discard(scratch, sizeof scratch)) break;
    }
  }

 private:
  // Waits until a send can go on; meanwhile reports whether the client has
  // stopped reading, checked again every kReaderCheck.
  Wait wait_for_room(short events) {
    // TLS that wants to read is not waiting for buffer room, so the state of the send queue says
    // nothing useful.
    if (events != POLLOUT) return wait(events, std::nullopt);
    int previous_queue = 0;
    for (;;) {
      report(reader_stalled(fd_, &previous_queue));
      Wait result = wait(events, Clock::now() + kReaderCheck);
      if (result != Wait::Timeout) {
        // Clears the stall however the wait ended, so that it never outlasts the wait that found
        // it.
        report(false);
        return result;
      }
    }
  }

  void report(bool stalled) {
    // Only changes are passed on; otherwise the callback, which locks the server's mutex and wakes
    // its waiters, would run at every check of a long stall.
    if (stalled == reported_stalled_) return;
    reported_stalled_ = stalled;
    if (report_) report_(stalled);
  }

  // Returns the bytes read, 0 when the client closed or the connection failed, and -1 when the
  // deadline passed or the server stops.
  long read_some(char* buffer, size_t size, Clock::time_point deadline) {
    for (;;) {
      if (ssl_ != nullptr) {
        // Reads first and waits only when told to: OpenSSL can hold decrypted bytes that poll on
        // the socket would not show.
        int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (n > 0) return n;
        int error = SSL_get_error(ssl_, n);
        ERR_clear_error();
        short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                       : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                       : 0;
        if (events == 0) {
          peer_closed_ = true;
          return 0;
        }
        if (wait(events, deadline) != Wait::Ready) return -1;
      } else {
        long n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) {
          peer_closed_ = true;
          return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          peer_closed_ = true;
          return 0;
        }
        if (wait(POLLIN, deadline) != Wait::Ready) return -1;
      }
    }
  }

  // Reads and drops what is readable; false once the client has closed.
  bool discard(char* scratch, size_t size) {
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, scratch, static_cast<int>(size));
      if (n > 0) return true;
      int error = SSL_get_error(ssl_, n);
      ERR_clear_error();
      // The socket can be readable with only part of a TLS record there, which yields no data
      // although the connection is still open.
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return true;
      }
      peer_closed_ = true;
      return false;
    }
    long n = ::recv(fd_, scratch, size, MSG_DONTWAIT);
    if (n > 0) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return true;
    }
    peer_closed_ = true;
    return false;
  }

  // The one place that blocks on a connection. Without a deadline only the socket or stop() ends
  // it.
  Wait wait(short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
      int timeout = -1;
      if (deadline) {
        // Rounded up, because 0.4 ms left would otherwise become 0 and report Timeout early. The
        // lower bound of 0 is needed since poll takes a negative timeout as "forever".
        auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      // The next round works out the time left again, so signals do not lengthen the wait.
      if (n < 0 && errno == EINTR) continue;
      // Looked at before the socket, so a busy client cannot hide a stop.
      if (fds[1].revents != 0) {
        stopped_ = true;
        return Wait::Stopped;
      }
      if (n == 0) return Wait::Timeout;
      return Wait::Ready;
    }
  }

  int fd_;
  // Shared by all connections and never read from, so that one write by stop() stays visible to
  // each of them.
  int wake_fd_;
  // Null for a plain connection; the reading and sending methods choose their path by it.
  SSL* ssl_ = nullptr;
  bool stopped_ = false;
  bool peer_closed_ = false;
  bool reported_stalled_ = false;
  std::function<void(bool)> report_;
};

Reply Reply::ok(std::string body, std::string content_type) {
  Reply reply;
  reply.body = std::move(body);
  reply.headers.push_back("Content-Type: " + content_type);
  return reply;
}

// The status line doubles as the body, read back from `reply.status` because the parameter has
// been moved from.
Reply Reply::status_only(std::string status_line) {
  Reply reply;
  reply.status = std::move(status_line);
  reply.headers.push_back("Content-Type: text/plain");
  reply.body = reply.status + "\n";
  return reply;
}

Reply Reply::redirect(std::string location, std::string status_line) {
  Reply reply;
  reply.status = std::move(status_line);
  reply.headers.push_back("Location: " + location);
  return reply;
}

// Names match in any case and the first match wins. An empty header gives an empty string, a
// missing one nullopt.
std::optional<std::string> RecordedRequest::header(
    std::string_view name) const {
  // The colon is part of the comparison, so that "Host" does not match a line starting with
  // "Hostname:".
  std::string wanted = lower(name) + ":";
  // Starting at the first line end skips the request line.
  size_t start = head.find("\r\n");
  while (start != std::string::npos && start + 2 < head.size()) {
    start += 2;
    // The stored head has no line end after its last line. There `end` is npos, substr takes the
    // rest, and the loop stops.
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    if (lower(line.substr(0, wanted.size())) == wanted) {
      std::string value = line.substr(wanted.size());
      size_t first = value.find_first_not_of(" \t");
      return first == std::string::npos ? "" : value.substr(first);
    }
    start = end;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer() { start(); }

// Starts listening only once certificate and key are loaded, so no client can connect to a server
// without them.
LoopbackServer::LoopbackServer(TlsIdentity identity) : tls_(new Tls) {
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr ||
      SSL_CTX_use_certificate_chain_file(tls_->ctx,
                                         identity.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx, identity.key_file.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    throw std::runtime_error("LoopbackServer: cannot load " +
                             identity.cert_file + " / " + identity.key_file);
  }
  start();
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  ignore_sigpipe();
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (wake_fd_ < 0 || listen_fd_ < 0) {
    throw std::runtime_error("LoopbackServer: no socket");
  }
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname reads back below; several servers
  // can thus run side by side.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address),
             sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
    throw std::runtime_error(std::string("LoopbackServer: ") +
                             std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  // Last, because the thread uses both descriptors as soon as it runs.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Runs once, so the destructor may follow an explicit call. The order matters: wake everyone, join
// the acceptor so that no worker can be added, join the workers, and only then close the
// descriptors they poll.
void LoopbackServer::stop() {
  std::call_once(stopped_, [this] {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::unique_ptr<Worker>> workers;
    {
      std::lock_guard lock(mutex_);
      // The workers are taken out under the lock but joined without it, since each needs `mutex_`
      // to record its end.
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker->thread.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
  });
}

// Replaces an earlier reply for the path. A connection that has already looked up its reply works
// on its own copy and is not affected.
void LoopbackServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string LoopbackServer::url(std::string_view path) const {
  std::string out = tls() ? "https://127.0.0.1:" : "http://127.0.0.1:";
  out += std::to_string(port_);
  out += path;
  return out;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<ConnectionStats> LoopbackServer::connections() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

size_t LoopbackServer::accepted() const {
  std::lock_guard lock(mutex_);
  return stats_.size();
}

// Counts body data only, without heads or chunk framing, over all connections so far.
uint64_t LoopbackServer::body_bytes_sent() const {
  std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (const auto& stats : stats_) total += stats.body_bytes;
  return total;
}

size_t LoopbackServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(
      stats_.begin(), stats_.end(), [](const auto& s) { return !s.ended; }));
}

bool LoopbackServer::wait_for_requests(size_t n,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return requests_.size() >= n; });
}

// Also true when nothing has been accepted yet, so a test that expects a request should wait for
// that first.
bool LoopbackServer::wait_until_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::all_of(stats_.begin(), stats_.end(),
                       [](const auto& s) { return s.ended; });
  });
}

void LoopbackServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Join the threads of connections that have ended.
    std::erase_if(workers_, [](const std::unique_ptr<Worker>& worker) {
      // Joining under `mutex_` cannot deadlock: `done` is set after serve() has returned, so the
      // thread needs the lock no more.
      if (!worker->done.load()) return false;
      worker->thread.join();
      return true;
    });
    // `stats_` only grows, so the index stays valid for good, whereas a reference would break when
    // the vector reallocates.
    size_t index = stats_.size();
    stats_.emplace_back();
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    worker->thread = std::thread([this, index, fd, raw] {
      serve(index, fd);
      raw->done.store(true);
    });
    workers_.push_back(std::move(worker));
  }
}

// Tries the full target first and then the part before the query, so "/a?x=1" falls back to "/a"
// unless it has a reply of its own. Returns a copy, so the lock is not held while sending.
std::optional<Reply> LoopbackServer::reply_for(
    const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = replies_.find(target);
  if (found == replies_.end()) {
    found = replies_.find(target.substr(0, target.find('?')));
  }
  if (found == replies_.end()) return std::nullopt;
  return found->second;
}

void LoopbackServer::add_body_bytes(size_t index, uint64_t n) {
  std::lock_guard lock(mutex_);
  stats_[index].body_bytes += n;
  changed_.notify_all();
}

bool LoopbackServer::wait_for_stalled_reader(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] {
    return std::any_of(stats_.begin(), stats_.end(),
                       [](const auto& s) { return s.reader_stalled && !s.ended; });
  });
}

// Strictly more than `sent`, so a total read earlier from body_bytes_sent() can be passed in to
// wait for progress.
bool LoopbackServer::wait_for_body_bytes_beyond(uint64_t sent,
                                                Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] {
    uint64_t total = 0;
    for (const auto& stats : stats_) total += stats.body_bytes;
    return total > sent;
  });
}

// One connection from handshake to close, on its own thread: read the head, record the request,
// look up the reply, then send head and body as scripted. Each connection serves a single request.
void LoopbackServer::serve(size_t index, int fd) {
  Connection connection(fd, wake_fd_, tls_ ? tls_->ctx : nullptr);
  connection.on_reader_stalled([this, index](bool stalled) {
    std::lock_guard lock(mutex_);
    stats_[index].reader_stalled = stalled;
    changed_.notify_all();
  });
  // Every return path must call this, or wait_until_idle would never see the connection end.
  // Unlike connection.finish() it only updates the records; the socket closes when `connection`
  // goes out of scope.
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    stats_[index].reader_stalled = false;
    stats_[index].ended = true;
    stats_[index].peer_closed = connection.peer_closed();
    changed_.notify_all();
  };

  auto deadline = Clock::now() + kRequestTimeout;
  std::string head;
  // Such a connection still counts in accepted(), but leaves no recorded request.
  if (!connection.handshake(deadline) || !connection.read_head(&head, deadline)) {
    finish();
    return;
  }
  RecordedRequest request;
  request.head = head.substr(0, head.size() - 2);
  request.connection = index;
  {
    std::string line = head.substr(0, head.find("\r\n"));
    size_t space = line.find(' ');
    request.method = line.substr(0, space);
    if (space != std::string::npos) {
      size_t next = line.find(' ', space + 1);
      // For "GET /a HTTP/1.1" `space` is 3 and `next` is 6, giving the two characters from
      // position 4. Without a second space the rest of the line is taken.
      request.target = line.substr(space + 1, next - space - 1);
    }
  }
  std::string target = request.target;
  {
    std::lock_guard lock(mutex_);
    stats_[index].target = target;
    // Recorded before anything is sent, so a client that has its reply also finds its request in
    // requests().
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }

  Reply reply = reply_for(target).value_or(Reply::status_only("HTTP/1.1 404 Not Found"));
  if (reply.no_reply) {
    connection.finish();
    finish();
    return;
  }
  if (reply.stall_before_headers.count() > 0 &&
      !connection.pause(Clock::now() + reply.stall_before_headers)) {
    finish();
    return;
  }

  Framing framing = reply.framing;
  // A repeating body has no length to announce, so the end of the connection has to mark its end.
  if (reply.loop && framing == Framing::ContentLength) framing = Framing::Close;
  std::vector<std::string> lines = reply.headers;
  if (framing == Framing::ContentLength) {
    lines.push_back("Content-Length: " + std::to_string(reply.body.size()));
  } else if (framing == Framing::Chunked) {
    lines.push_back("Transfer-Encoding: chunked");
  }
  lines.push_back("Connection: close");
  if (!connection.send_head(reply, lines)) {
    finish();
    return;
  }

  // The body, as pieces of at most `piece` bytes, paced and interrupted as
  // the reply says.
  const uint64_t length = reply.body.size();
  // An empty body cannot repeat: the offset below is taken modulo its length.
  const bool endless = reply.loop && length > 0;
  uint64_t limit = endless ? UINT64_MAX : length;
  if (reply.drop_after) limit = std::min(limit, *reply.drop_after);
  // True only if the body is really cut short. With 100 bytes, a `drop_after` of 40 drops and one
  // of 100 does not.
  const bool dropped = reply.drop_after && *reply.drop_after < (endless ? UINT64_MAX : length);
  size_t piece = 16384;
  if (reply.bytes_per_second > 0) {
    // 100000 bytes per second give pieces of 2000; rates below 50 would give 0 and are raised to
    // 1, as an empty piece would never advance.
    piece = std::max<size_t>(1, reply.bytes_per_second / 50);  // 20 ms
  }
  if (framing == Framing::Chunked) piece = std::min(piece, std::max<size_t>(reply.chunk_size, 1));

  // One piece of the body, framed; counted once it is handed over.
  auto send_piece = [&](const char* data, size_t n) {
    bool handed_over;
    if (framing == Framing::Chunked) {
      char size_line[32];
      // The chunk size is written in hexadecimal: 255 bytes are announced as "ff".
      int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      handed_over =
          connection.send_all(size_line, static_cast<size_t>(size_length)) &&
          connection.send_all(data, n) && connection.send_all("\r\n", 2);
    } else {
      handed_over = connection.send_all(data, n);
    }
    if (handed_over) add_body_bytes(index, n);
    return handed_over;
  };

  uint64_t sent = 0;
  auto pace_start = Clock::now();
  uint64_t pace_base = 0;
  uint64_t burst = reply.burst;
  bool stalled = false;
  bool ok = true;
  while (ok && sent < limit) {
    // Stalls at most once. Without a `stall_for` the pause has no end, and only the client or
    // stop() ends it.
    if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
      stalled = true;
      std::optional<Clock::time_point> until;
      if (reply.stall_for.count() > 0) until = Clock::now() + reply.stall_for;
      if (!connection.pause(until)) {
        ok = false;
        break;
      }
      // Pacing starts afresh after the stall; otherwise the time spent in it would count as credit
      // and the missed bytes would follow in one rush. The burst is not granted again.
      pace_start = Clock::now();
      pace_base = sent;
      burst = 0;
    }
    uint64_t next_stop = limit;
    // Cuts the piece so that the stall begins at the exact byte: with pieces of 16384 and a stall
    // at 20000, the second piece has 3616 bytes.
    if (reply.stall_after && !stalled) next_stop = std::min(next_stop, *reply.stall_after);
    // With a repeating body of 10 bytes and 25 sent, the offset is 5 and the piece ends after at
    // most 5 bytes, at the body's end.
    size_t offset = static_cast<size_t>(endless ? sent % length : sent);
    size_t n = static_cast<size_t>(std::min<uint64_t>(
        {piece, next_stop - sent, length - offset}));
    if (reply.bytes_per_second > 0) {
      uint64_t after = sent + n - pace_base;
      if (after > burst) {
        // A piece goes out when its last byte is due. At 1000 bytes per second with a burst of
        // 500, the piece from 500 to 520 is due 20 ms after the start; up to 500 nothing waits.
        auto due = pace_start + std::chrono::microseconds(
                                    (after - burst) * 1000000 / reply.bytes_per_second);
        if (due > Clock::now() && !connection.pause(due)) {
          ok = false;
          break;
        }
      }
    }
    ok = send_piece(reply.body.data() + offset, n);
    if (ok) sent += n;
  }
  // These bytes follow a complete body, unpaced, and count as body bytes too. With chunked framing
  // they are further chunks, and the closing chunk is never reached.
  if (ok && !dropped && reply.after_body == AfterBody::RandomBytes) {
    // Ends only when the client goes away or the server stops.
    std::mt19937 generator(static_cast<uint32_t>(index) + 1);
    std::string junk(piece, '\0');
    while (ok) {
      for (char& byte : junk) byte = static_cast<char>(generator() & 0xFF);
      ok = send_piece(junk.data(), junk.size());
    }
  }
  // A dropped body gets no closing chunk, which is how the client can tell that it was cut off.
  if (ok && !dropped && framing == Framing::Chunked) {
    ok = connection.send_all("0\r\n\r\n", 5);
  }
  // Only a reply sent as scripted, a planned drop included, gets the orderly close; after a
  // failure the socket is just closed.
  if (ok) connection.finish();
  finish();
}

// The port is free at the time of the check but not reserved, since the probe socket is closed
// before returning. 0 means that none was found.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// Picks below the range from which the kernel hands out ports by itself, so an outgoing connection
// is unlikely to take the port before the other process binds it.
uint16_t port_for_another_process() {
  // The kernel's own range starts at 32768 unless the machine says
  // otherwise.
  int ephemeral_low = 32768;
  int ephemeral_high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // If the file cannot be opened, the defaults above stay as they are.
  range >> ephemeral_low >> ephemeral_high;
  constexpr int kLowest = 10000;
  // Needs at least 1000 ports to choose from. A range starting at 32768 leaves 22768; one starting
  // at 10500 leaves 500 and falls back to free_port().
  if (ephemeral_low - kLowest < 1000) return free_port();
  // A random choice keeps test processes that run at the same time from all trying the same ports
  // in the same order.
  std::random_device seed;
  std::mt19937 generator(seed());
  std::uniform_int_distribution<int> pick(kLowest, ephemeral_low - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto port = static_cast<uint16_t>(pick(generator));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Binding is the test for a free port; a port in use fails here and the next attempt draws
    // another.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return port;
  }
  return free_port();
}

}  // namespace tolvera::testing
