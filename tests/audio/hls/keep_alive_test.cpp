// SPDX-License-Identifier: GPL-3.0-or-later
// A station's requests share one connection: the HLS input keeps it alive
// from the playlist through every segment. The tests' LoopbackServer closes
// each connection after its reply, so this file has a small server of its
// own that keeps connections open and counts them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "../audio_test.h"
#include "hls_station.h"

namespace tolvera::audio_tests {
namespace {

// Serves fixed bodies over HTTP/1.1 with keep-alive, one connection at a
// time, on 127.0.0.1.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
    stop_fd_ = eventfd(0, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~KeepAliveServer() {
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(listen_fd_);
    close(stop_fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  size_t connections() const { return connections_.load(); }
  size_t requests() const { return requests_.load(); }

 private:
  // Waits until fd is readable; false once stopping.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    return poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
  }
  void run() {
    while (wait_readable(listen_fd_)) {
      int connection = accept(listen_fd_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      serve(connection);
      close(connection);
    }
  }
  void serve(int connection) {
    std::string received;
    char chunk[4096];
    while (wait_readable(connection)) {
      ssize_t got = read(connection, chunk, sizeof chunk);
      if (got <= 0) return;  // the client closed it
      received.append(chunk, static_cast<size_t>(got));
      size_t end;
      while ((end = received.find("\r\n\r\n")) != std::string::npos) {
        const std::string line = received.substr(0, received.find("\r\n"));
        received.erase(0, end + 4);
        ++requests_;
        const size_t first = line.find(' ');
        const std::string target = line.substr(first + 1, line.find(' ', first + 1) - first - 1);
        auto file = files_.find(target);
        std::string reply = file == files_.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
        const std::string body = file == files_.end() ? std::string() : file->second;
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t at = 0; at < reply.size();) {
          ssize_t sent = send(connection, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
          if (sent <= 0) return;
          at += static_cast<size_t>(sent);
        }
      }
    }
  }

  const std::map<std::string, std::string> files_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> requests_{0};
  std::thread thread_;
};

class HlsConnection : public AudioTest {};

TEST_F(HlsConnection, PlaylistAndSegmentsComeOverOneConnection) {
  std::map<std::string, std::string> files;
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int index = 0; index < 3; ++index) {
    files["/seg" + std::to_string(index) + ".ts"] = hls_segment(kTsAac44k1, index);
    playlist += "#EXTINF:1,\nseg" + std::to_string(index) + ".ts\n";
  }
  files["/index.m3u8"] = playlist + "#EXT-X-ENDLIST\n";
  KeepAliveServer station(files);
  DownloadLog& log = new_log();
  HSTREAM stream = open(station.url("/index.m3u8"), 0, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(log.wait_for_end(10s));
  // The opener's look at the playlist is a connection of its own; then the
  // HLS input's playlist request and its three segments share one.
  EXPECT_EQ(station.requests(), 5u);
  EXPECT_EQ(station.connections(), 2u);
  BASS_StreamFree(stream);
}

}  // namespace
}  // namespace tolvera::audio_tests
