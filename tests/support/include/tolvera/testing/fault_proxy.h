// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP proxy on 127.0.0.1 that breaks connections on command, for tests of
// what a client does when the network fails between it and a server.
//
// It listens on a port of its own and relays every connection to a target
// port (an icecast2 test server, the loopback server). Faults on the
// connections open now: cut() closes them (the client reads what was
// relayed, then the end), reset() aborts them (RST: what the client has not
// read is lost), hold() relays nothing more on them but keeps them open.
// How new connections are met is a rule set by meet_new(), for a while or
// until changed: relayed, refused (nothing listens: ECONNREFUSED), reset
// at once, answered with a canned response, left silent, relayed only up
// to some bytes, or left hanging in the TCP handshake.
//
// One thread of its own relays everything without blocking; every command
// returns once that thread has carried it out. The destructor stops it and
// closes every connection.
#ifndef TOLVERA_TESTING_FAULT_PROXY_H
#define TOLVERA_TESTING_FAULT_PROXY_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvera::testing {

class FaultProxy {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Welcome {
    Relay,    // relay to the target (up to relay_bytes of its reply)
    Refuse,   // nothing listens on the port
    Reset,    // accept, then abort with a reset
    Answer,   // read the request, send `answer`, close
    Silence,  // accept, read the request, never answer
    Hang,     // the listen queue is full: the TCP handshake never completes
  };

  struct NewConnections {
    Welcome how = Welcome::Relay;
    std::string answer = {};             // with Answer: the whole response
    uint64_t relay_bytes = UINT64_MAX;   // with Relay: then as hold()
    // Then back to plain relaying; zero: until the next meet_new().
    std::chrono::milliseconds lasting{0};
  };

  // Throws std::runtime_error if it cannot listen.
  explicit FaultProxy(uint16_t target_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const;

  void cut();
  void reset();
  void hold();
  void meet_new(NewConnections rule);

  // Connections accepted (relayed, reset, answered or left silent; a
  // refused or hanging one never reaches the proxy), and when.
  size_t accepted() const;
  std::vector<Clock::time_point> accept_times() const;
  bool wait_for_accepted(size_t n, std::chrono::milliseconds timeout) const;
  // Connections answered or left silent whose request head has arrived in
  // full: their client has sent its request and waits for the answer.
  size_t requests_heard() const;
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
  // While new connections hang: the clients' handshakes with the port that
  // get no answer (other than the proxy's own that fill its queue), as the
  // kernel's table of TCP sockets lists them.
  size_t hanging_handshakes() const;
  bool wait_for_hanging_handshakes(size_t n, std::chrono::milliseconds timeout) const;
  // Connections open now (relayed or left silent).
  size_t open_connections() const;
  bool wait_until_idle(std::chrono::milliseconds timeout) const;
  // When the port last became reachable again after Refuse or Hang (the
  // epoch if it never was).
  Clock::time_point reachable_since() const;
  // A line for each connection that has closed: how long it lived, what it
  // relayed each way, and why it closed; for failure messages.
  std::string history() const;

 private:
  struct State;
  void run();
  void command(std::function<void(State&)> job);

  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace tolvera::testing

#endif
