// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tolvera/testing/eventually.h"

namespace tolvera::testing {
namespace {

// What a link buffers in each direction before it stops reading.
constexpr size_t kPending = 64 * 1024;

// Relays TCP connections from a loopback port to a target port and disturbs them on order. While
// the proxy runs, its one thread in State::loop() polls the sockets and alone touches the links,
// the listener and the rule. Other threads post a job through command(), wake the loop by an
// eventfd and wait until the job has run. Counts, times and history come back under the mutex,
// with a condition variable for the waits. The rule in force when a connection is accepted settles
// how its Link is served.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Port 0 lets the kernel choose one, which bound receives. The socket is non-blocking because
// accept_one() is called until nothing is waiting. Returns -1 on failure.
int listen_on(uint16_t port, int backlog, uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Lets apply_listener() bind the same port again while old connections on it are still in
  // TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  if (bound != nullptr) {
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *bound = ntohs(address.sin_port);
  }
  return fd;
}

void close_with_reset(int fd) {
  // Lingering for zero seconds makes close() send a reset and drop unsent data, instead of ending
  // the stream in order.
  linger abort_now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  ::close(fd);
}

// One client connection and, for Relay, its connection to the target. It has no destructor that
// closes the descriptors, since links are moved about in a vector: close_all() has to run before a
// link is dropped.
struct Link {
  enum class Kind { Relay, Answer, Silent };
  Kind kind = Kind::Relay;
  int client = -1;
  int server = -1;
  // Bytes read from one side and not yet sent to the other.
  std::string to_client;
  std::string to_server;
  bool held = false;
  uint64_t relay_left = UINT64_MAX;  // server bytes still to relay
  std::string request;               // Answer, Silent: the head read so far
  std::string answer;
  bool answered = false;
  // For the history: when it was accepted, what it relayed, why it closed.
  std::chrono::steady_clock::time_point accepted{};
  uint64_t to_client_bytes = 0;
  uint64_t to_server_bytes = 0;
  bool server_ended = false;
  const char* why = nullptr;

  bool open() const { return client >= 0; }
  // Safe to repeat: closed descriptors are -1, and the first reason is kept. The link stays in the
  // vector until loop() records and erases it. The reason is stored as a pointer, so pass a string
  // literal.
  void close_all(const char* reason) {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
    client = server = -1;
    if (why == nullptr) why = reason;
  }
};

}  // namespace

// The members above the mutex belong to the loop thread once it runs; those below it are shared
// and need the lock.
struct FaultProxy::State {
  uint16_t target = 0;
  uint16_t port = 0;
  int listener = -1;
  int wake = -1;
  std::vector<int> fillers;  // Hang: connections that fill the listen queue
  std::vector<Link> links;
  NewConnections rule;
  // The default value means that the rule has no end.
  Clock::time_point rule_until{};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<std::function<void(State&)>> jobs;
  // Jobs posted and jobs finished, counted since the start; command() compares them to learn when
  // its own job has run.
  uint64_t posted = 0;
  uint64_t done = 0;
  bool stopping = false;
  std::vector<Clock::time_point> accepts;
  std::vector<std::string> history;  // a line per connection closed
  size_t open_links = 0;
  size_t requests_heard = 0;
  std::set<uint16_t> filler_ports;  // the fillers' own ports
  Clock::time_point reachable{};

  // Loop thread: makes the port listen as the rule wants.
  void apply_listener() {
    for (int fd : fillers) ::close(fd);
    fillers.clear();
    {
      std::lock_guard lock(mutex);
      filler_ports.clear();
    }
    if (listener >= 0) ::close(listener);
    listener = -1;
    // With nothing listening on the port, the kernel itself refuses connections.
    if (rule.how == Welcome::Refuse) return;
    if (rule.how == Welcome::Hang) {
      // A queue of one, filled by two connections of our own that are
      // never accepted: further handshakes get no answer.
      listener = listen_on(port, 0, nullptr);
      for (int i = 0; i < 2; ++i) {
        // Non-blocking, as a handshake that gets no answer would otherwise stop the loop thread in
        // connect().
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = loopback(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
        // The kernel chose the local port at connect(). hanging_handshakes() needs it to leave our
        // own fillers out of its count.
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        std::lock_guard lock(mutex);
        filler_ports.insert(static_cast<uint16_t>(ntohs(address.sin_port)));
      }
      return;
    }
    listener = listen_on(port, 64, nullptr);
  }

  void set_rule(NewConnections next) {
    // Has to be read before the rule is replaced. The listener is reopened when the old or the new
    // rule is Refuse or Hang; between other rules it stays, and so do connections waiting in its
    // queue.
    const bool was_closed = rule.how == Welcome::Refuse || rule.how == Welcome::Hang;
    const bool reopen = was_closed || next.how == Welcome::Refuse || next.how == Welcome::Hang;
    rule = std::move(next);
    rule_until = rule.lasting.count() > 0 ? Clock::now() + rule.lasting : Clock::time_point{};
    if (reopen) apply_listener();
    // Comes after apply_listener(), so that the time noted is not earlier than the reopening of
    // the port.
    if (was_closed && rule.how != Welcome::Refuse && rule.how != Welcome::Hang) {
      std::lock_guard lock(mutex);
      reachable = Clock::now();
    }
  }

  void record(const Link& link) {
    auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                       link.accepted);
    std::lock_guard lock(mutex);
    history.push_back("a connection of " + std::to_string(lived.count()) + " ms: " +
                      std::to_string(link.to_server_bytes) + " bytes to the target, " +
                      std::to_string(link.to_client_bytes) + " to the client; " +
                      (link.why != nullptr ? link.why : "closed"));
  }

  // False once nothing more is waiting.
  bool accept_one() {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // An interrupted call is tried again; EAGAIN, when the queue is empty, ends the caller's loop.
    if (fd < 0) return errno == EINTR;
    {
      std::lock_guard lock(mutex);
      // Noted before the rule is applied, so connections that are reset or cannot reach the target
      // count as accepted too.
      accepts.push_back(Clock::now());
    }
    Link link;
    link.client = fd;
    link.accepted = Clock::now();
    switch (rule.how) {
      case Welcome::Reset:
        close_with_reset(fd);
        return true;
      case Welcome::Answer:
        link.kind = Link::Kind::Answer;
        link.answer = rule.answer;
        break;
      case Welcome::Silence:
        link.kind = Link::Kind::Silent;
        break;
      case Welcome::Relay:
      // Refuse has no listener and loop() does not accept under Hang, so in practice Relay alone
      // gets here.
      case Welcome::Refuse:
      case Welcome::Hang: {
        // Connects while still blocking, so that success or failure is known here; O_NONBLOCK is
        // set before the link is served.
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(target);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          // Saved at once, because the close() calls below may change errno.
          const int failure = errno;
          if (server >= 0) ::close(server);
          ::close(fd);
          std::lock_guard lock(mutex);
          history.push_back(std::string("connection ") + std::to_string(accepts.size()) +
                            ": cannot reach the target: " + std::strerror(failure));
          return true;
        }
        ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
        link.server = server;
        link.relay_left = rule.relay_bytes;
        break;
      }
    }
    links.push_back(std::move(link));
    return true;
  }

  // Reads what fd has into out, up to limit bytes; false at the end or on
  // an error.
  static bool read_into(int fd, std::string& out, size_t limit) {
    char buffer[16 * 1024];
    size_t want = std::min(limit, sizeof buffer);
    // A full buffer is not an end: recv() with length 0 would return 0, which reads below as the
    // peer having closed.
    if (want == 0) return true;
    ssize_t n = ::recv(fd, buffer, want, 0);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }

  // Reads the client's request into link.request; true once its head
  // is complete, counted once per link.
  bool read_request(Link& link) {
    // Once the head is complete, further bytes are read and dropped, so that the client's leaving
    // is still noticed.
    if (link.request.find("\r\n\r\n") != std::string::npos) {
      std::string ignored;  // what follows the head
      return read_into(link.client, ignored, 4096);
    }
    if (!read_into(link.client, link.request, 64 * 1024)) return false;
    // Searches all that has come so far, so a blank line split over two reads is found. Later
    // calls take the branch above, which keeps the count at one per link.
    if (link.request.find("\r\n\r\n") != std::string::npos) {
      std::lock_guard lock(mutex);
      ++requests_heard;
      changed.notify_all();
    }
    return true;
  }

  static bool write_from(int fd, std::string& pending) {
    if (pending.empty()) return true;
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and by default end
    // the process.
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // send() may take just a part; the rest waits for the next POLLOUT.
      pending.erase(0, static_cast<size_t>(n));
      return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }

  // Moves what it can for one link after a poll. A relay reads from the client, writes to it, then
  // reads from the target and writes to it, through two buffers. A link that ends is just closed
  // here, not erased, so the indices in loop() stay valid.
  void serve(Link& link, short client_events, short server_events) {
    const bool client_gone = (client_events & (POLLERR | POLLNVAL)) != 0;
    switch (link.kind) {
      case Link::Kind::Silent: {
        if (client_gone || ((client_events & (POLLIN | POLLHUP)) &&
                            (!read_request(link) || (client_events & POLLHUP)))) {
          link.close_all("the client left");
        }
        return;
      }
      case Link::Kind::Answer:
        if (client_gone) return link.close_all("the client failed");
        if (!link.answered && (client_events & POLLIN)) {
          if (!read_request(link)) return link.close_all("the client left");
          if (link.request.find("\r\n\r\n") != std::string::npos) {
            link.answered = true;
            // From here on, loop() polls this client for POLLOUT alone, and the link closes when
            // to_client is empty.
            link.to_client = link.answer;
          }
        }
        if (link.answered) {
          if (!write_from(link.client, link.to_client)) {
            return link.close_all("cannot send to the client");
          }
          if (link.to_client.empty()) {
            ::shutdown(link.client, SHUT_WR);
            link.close_all("answered");
          }
        }
        return;
      case Link::Kind::Relay:
        break;
    }
    if (client_gone) return link.close_all("the client failed");
    if (link.held) {
      // Nothing is relayed; only a client that goes away is noticed.
      std::string ignored;
      if ((client_events & (POLLIN | POLLHUP)) && !read_into(link.client, ignored, 4096)) {
        link.close_all("the client left while held");
      }
      return;
    }
    if (client_events & (POLLIN | POLLHUP)) {
      size_t before = link.to_server.size();
      // The end of the client's stream closes the whole link, even if bytes for the target are
      // still pending.
      if (!read_into(link.client, link.to_server, kPending - link.to_server.size())) {
        return link.close_all("the client left");
      }
      link.to_server_bytes += link.to_server.size() - before;
    }
    if (client_events & POLLOUT) {
      size_t before = link.to_client.size();
      if (!write_from(link.client, link.to_client)) {
        return link.close_all("cannot send to the client");
      }
      link.to_client_bytes += before - link.to_client.size();
    }
    if (link.server >= 0) {
      if (server_events & (POLLIN | POLLHUP | POLLERR)) {
        // Both the buffer and the relay allowance limit the read. With 60000 bytes pending and
        // 10000 left to relay, room is 65536 - 60000 = 5536; with 1000 left it is 1000.
        size_t room = std::min<uint64_t>(kPending - link.to_client.size(), link.relay_left);
        size_t before = link.to_client.size();
        bool more = read_into(link.server, link.to_client, room);
        link.relay_left -= link.to_client.size() - before;
        if (!more) {
          ::close(link.server);
          // The link itself lives on until to_client has been sent, so the client gets what the
          // target sent before its end.
          link.server = -1;
          link.server_ended = true;
        }
      }
      if (link.server >= 0 && (server_events & POLLOUT) &&
          !write_from(link.server, link.to_server)) {
        ::close(link.server);
        link.server = -1;
      }
      // When the allowance is used up, the link is held only after the client has received all of
      // it. Then it goes silent with both connections open.
      if (link.relay_left == 0) link.held = link.to_client.empty();
    }
    // The server has ended: the client gets the rest, then the end.
    if (link.server < 0 && link.to_client.empty()) {
      // server_ended is set when reading from the target ended; otherwise it was a failed write
      // that closed that side.
      link.close_all(link.server_ended ? "the target closed" : "cannot send to the target");
    }
  }

  // Each pass runs the jobs, ends an expired rule, drops closed links, then polls, serves the
  // links and accepts. The first steps come before the poll because they change which descriptors
  // it must watch.
  void loop() {
    for (;;) {
      std::deque<std::function<void(State&)>> taken;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Taken out so that they run without the mutex: set_rule() locks it itself, and it is not
        // recursive.
        taken.swap(jobs);
      }
      for (auto& job : taken) job(*this);
      if (!taken.empty()) {
        std::lock_guard lock(mutex);
        done += taken.size();
        changed.notify_all();
      }
      if (rule_until != Clock::time_point{} && Clock::now() >= rule_until) set_rule({});
      // i stays where it is after an erase, as the next link has moved into that place.
      for (size_t i = 0; i < links.size();) {
        if (links[i].open()) {
          ++i;
          continue;
        }
        record(links[i]);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
      }
      {
        std::lock_guard lock(mutex);
        open_links = links.size();
        // Wakes those waiting for accepted connections as well, since accept_one() does not
        // signal.
        changed.notify_all();
      }

      std::vector<pollfd> fds;
      fds.push_back({wake, POLLIN, 0});
      // Under Hang the queue has to stay full: accepting the fillers would let handshakes through
      // again.
      const bool accepting = listener >= 0 && rule.how != Welcome::Hang;
      if (accepting) fds.push_back({listener, POLLIN, 0});
      const size_t first_link = fds.size();
      for (const Link& link : links) {
        // A relay asks for input while its buffer has room and for output while something is
        // pending. Otherwise poll() would return at once, again and again, for events that serve()
        // cannot use.
        short client = POLLIN;
        short server = 0;
        if (link.kind == Link::Kind::Relay && !link.held) {
          client = link.to_server.size() < kPending ? POLLIN : 0;
          if (!link.to_client.empty()) client |= POLLOUT;
          if (link.server >= 0) {
            if (link.to_client.size() < kPending && link.relay_left > 0) server |= POLLIN;
            if (!link.to_server.empty()) server |= POLLOUT;
          }
        } else if (link.kind == Link::Kind::Answer && link.answered) {
          client = POLLOUT;
        }
        // Two entries per link, in the order of links: with first_link 2, the link at index 2 has
        // entries 6 and 7.
        fds.push_back({link.client, client, 0});
        fds.push_back({link.server, server, 0});  // a negative fd is ignored
      }
      int timeout = -1;
      if (rule_until != Clock::time_point{}) {
        // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the rule ends. A time
        // already past gives 0, because a negative timeout waits without limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(rule_until - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        // One read sets the eventfd back to zero, however many writes came before it.
        uint64_t count = 0;
        ssize_t ignored = ::read(wake, &count, sizeof count);
        (void)ignored;
      }
      // Accepting comes after this loop, because a new link has no entries in fds yet.
      const size_t links_before = links.size();
      for (size_t i = 0; i < links_before; ++i) {
        serve(links[i], fds[first_link + 2 * i].revents, fds[first_link + 2 * i + 1].revents);
      }
      if (accepting && (fds[1].revents & POLLIN)) {
        while (accept_one()) {
        }
      }
    }
  }
};

FaultProxy::FaultProxy(uint16_t target_port) : state_(std::make_unique<State>()) {
  state_->target = target_port;
  // The kernel picks the port once; State keeps it so that apply_listener() can open the same one
  // again.
  state_->listener = listen_on(0, 64, &port_);
  if (state_->listener < 0) throw std::runtime_error("FaultProxy: cannot listen");
  state_->port = port_;
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wake < 0) {
    ::close(state_->listener);
    throw std::runtime_error("FaultProxy: no eventfd");
  }
  state_->thread = std::thread([this] { state_->loop(); });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  uint64_t one = 1;
  ssize_t ignored = ::write(state_->wake, &one, sizeof one);
  (void)ignored;
  // The descriptors may be closed only after the join, as the loop uses them until then.
  state_->thread.join();
  for (Link& link : state_->links) link.close_all("the proxy stopped");
  for (int fd : state_->fillers) ::close(fd);
  if (state_->listener >= 0) ::close(state_->listener);
  ::close(state_->wake);
}

std::string FaultProxy::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns once the job has run. It must not be called from a job: the loop thread would wait for
// itself.
void FaultProxy::command(std::function<void(State&)> job) {
  std::unique_lock lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  // Jobs run in the order posted. If four were posted before, this ticket is 5, and the wait ends
  // when done reaches 5.
  uint64_t ticket = ++state_->posted;
  uint64_t one = 1;
  ssize_t ignored = ::write(state_->wake, &one, sizeof one);
  (void)ignored;
  state_->changed.wait(lock, [&] { return state_->done >= ticket; });
}

void FaultProxy::cut() {
  command([](State& state) {
    for (Link& link : state.links) link.close_all("cut");
  });
}

void FaultProxy::reset() {
  command([](State& state) {
    for (Link& link : state.links) {
      if (link.client >= 0) close_with_reset(link.client);
      // Keeps close_all() from closing the descriptor a second time, when its number may already
      // belong to another.
      link.client = -1;
      link.close_all("reset");
    }
  });
}

void FaultProxy::hold() {
  // Affects the links there are now. serve() heeds held for relaying links alone; new connections
  // follow the rule.
  command([](State& state) {
    for (Link& link : state.links) link.held = true;
  });
}

void FaultProxy::meet_new(NewConnections rule) {
  command([rule = std::move(rule)](State& state) { state.set_rule(rule); });
}

size_t FaultProxy::accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepts.size();
}

std::vector<FaultProxy::Clock::time_point> FaultProxy::accept_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepts;
}

bool FaultProxy::wait_for_accepted(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->accepts.size() >= n; });
}

size_t FaultProxy::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_links;
}

bool FaultProxy::wait_until_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->open_links == 0; });
}

std::string FaultProxy::history() const {
  std::lock_guard lock(state_->mutex);
  std::string out;
  for (const std::string& line : state_->history) out += line + "\n";
  return out;
}

size_t FaultProxy::requests_heard() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests_heard;
}

bool FaultProxy::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests_heard >= n; });
}

// Counts connection attempts to the proxy's port that have had no answer, from the client's end of
// each. The kernel's table is not limited to this process, so a client in another process on the
// same network counts too.
size_t FaultProxy::hanging_handshakes() const {
  std::set<uint16_t> own;
  {
    std::lock_guard lock(state_->mutex);
    own = state_->filler_ports;
  }
  // Each line: slot, local address:port, remote address:port, state (02 is
  // SYN-SENT), all in hex.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  size_t hanging = 0;
  while (std::getline(table, line)) {
    char local[64], remote[64], socket_state[8];
    if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, socket_state) != 3) continue;
    auto port_of = [](const char* address) {
      const char* colon = std::strchr(address, ':');
      // The port is the hex number after the colon: 0100007F:1F90 gives 8080.
      return colon != nullptr ? static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 16)) : 0;
    };
    if (std::strcmp(socket_state, "02") == 0 && port_of(remote) == port_ &&
        own.count(port_of(local)) == 0) {
      ++hanging;
    }
  }
  return hanging;
}

bool FaultProxy::wait_for_hanging_handshakes(size_t n, std::chrono::milliseconds timeout) const {
  // The kernel signals nothing when a handshake starts.
  return eventually([&] { return hanging_handshakes() >= n; }, timeout);
}

// The clock's default time point until a rule first opens the port again after Refuse or Hang.
FaultProxy::Clock::time_point FaultProxy::reachable_since() const {
  std::lock_guard lock(state_->mutex);
  return state_->reachable;
}

}  // namespace tolvera::testing
