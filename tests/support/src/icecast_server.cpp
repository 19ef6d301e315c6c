// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/icecast_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <grp.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tolvera/testing/child_process.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"

namespace tolvera::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long icecast and ffmpeg get to end on SIGTERM.
constexpr auto kGrace = std::chrono::seconds(5);

// What icecast sends a new listener at once, as it does by default.
constexpr uint64_t kBurstBytes = 65536;

// Each three bytes form 24 bits, written as four 6-bit digits: "a:b" is 0x613A62 and becomes
// "YTpi". The result is used for the Basic credentials of the source and the admin requests.
std::string base64(const std::string& in) {
  static const char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8 | (uint8_t)in[i + 2];
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  // One byte left over fills two digits, the rest being padding: "a" becomes "YQ==".
  if (i + 1 == in.size()) {
    uint32_t v = (uint8_t)in[i] << 16;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Only hex digits come out, so the token fits into icecast.xml, ffmpeg's URL and the Basic
// credentials without escaping. Its length varies, as leading zeros aren't written.
std::string random_token() {
  std::random_device device;
  std::mt19937_64 generator(device());
  std::ostringstream out;
  out << std::hex << generator() << generator();
  return out.str();
}

// The caller owns the descriptor; -1 stands for any failure. SOCK_CLOEXEC keeps icecast and
// ffmpeg, started from this process, from inheriting it and holding the connection open after it
// is closed here.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
    // default end the whole test process. A short send just moves data forward and goes round
    // again.
    long n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads what arrives within `wait` (up to the end of a response head).
std::string read_head(int fd, std::chrono::milliseconds wait) {
  std::string head;
  auto deadline = Clock::now() + wait;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Worked out anew each round, so a peer that trickles bytes can't stretch the wait beyond the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    long n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  // May be empty, cut short, or run past the head into the body, since recv takes whatever has
  // arrived. Callers only search it for " 200 ".
  return head;
}

}  // namespace

// Returns only once the mount has answered a listener's request with 200. Each of up to three
// attempts runs launch, wait_listening, a source thread and wait_on_air in that order; a failed
// one is taken down with shut_down before the next begins.
IcecastServer::IcecastServer(Options options) : options_(std::move(options)) {
  // With ffmpeg the content read here only proves that the file can be read, as ffmpeg opens it by
  // path; feed sends data_ itself.
  const std::string& file = options_.ffmpeg ? options_.ffmpeg->file : options_.mp3_file;
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    data_ = content.str();
  }
  // Catches an empty file as well as an unreadable one. feed relies on this, since it takes its
  // offset modulo data_.size().
  if (data_.empty()) {
    throw std::runtime_error("IcecastServer: cannot read " + file);
  }
  password_ = random_token();
  admin_password_ = random_token();
  auto deadline = Clock::now() + options_.startup_timeout;
  // The port is drawn below the kernel's ephemeral range, where only
  // another test's icecast2 may take it between choosing and binding (and
  // then answer the source instead): start again on a new port while there
  // is time.
  std::string failures;  // of every attempt, for the message
  for (int attempt = 0;; ++attempt) {
    std::string failure;
    launch();
    if (wait_listening(deadline)) {
      {
        // An error left by the previous attempt would make wait_on_air give up at once.
        std::lock_guard lock(mutex_);
        source_error_.clear();
        on_air_ = false;
      }
      // Assigning to a std::thread that is still joinable ends the process, so the previous
      // attempt's thread must have been joined, which shut_down does.
      source_ = std::thread([this] {
        if (options_.ffmpeg) {
          feed_with_ffmpeg();
        } else {
          feed();
        }
      });
      if (wait_on_air(deadline)) break;
      std::lock_guard lock(mutex_);
      failure = "the mount did not come up: " + source_error_;
    } else {
      failure = "icecast2 did not start:";
    }
    // The logs have to be read before shut_down, which deletes the directory they are in.
    failures += "attempt " + std::to_string(attempt + 1) + " on port " +
                std::to_string(port_) + ": " + failure + "\n" + log();
    shut_down();
    if (attempt == 2 || Clock::now() >= deadline) {
      throw std::runtime_error("IcecastServer: " + failures);
    }
  }
  if (options_.ffmpeg) {
    std::unique_lock lock(mutex_);
    // Running into the timeout is the good case here: ffmpeg has then been sending for the whole
    // lead. Only an error ends the wait early.
    changed_.wait_for(lock, options_.ffmpeg->lead, [&] { return !source_error_.empty(); });
    if (!source_error_.empty()) {
      std::string failure = source_error_;
      // shut_down locks mutex_ and joins the source thread, which may want it too, so holding the
      // lock here would deadlock.
      lock.unlock();
      failure += "\n" + log();
      shut_down();
      throw std::runtime_error("IcecastServer: the source stopped: " + failure);
    }
  }
}

IcecastServer::~IcecastServer() { shut_down(); }

std::string IcecastServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + options_.mount;
}

std::string IcecastServer::log() const {
  std::string out;
  for (const char* name : {"/log/error.log", "/stderr.log", "/ffmpeg.log"}) {
    std::ifstream in(directory_ + name);
    if (!in) continue;
    std::ostringstream content;
    content << in.rdbuf();
    out += content.str();
  }
  return out;
}

// Makes a directory, a port and a configuration for one attempt and starts icecast on them.
// shut_down clears directory_, so a retry starts with a new directory and its logs don't mix with
// the old ones.
void IcecastServer::launch() {
  if (directory_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvera-icecast-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("IcecastServer: mkdtemp failed");
    }
    directory_ = name.data();
  }
  port_ = port_for_another_process();
  // mkdtemp creates the directory for its owner alone. As root that would shut out the icecast2
  // user, so the directory is opened for reading and only the log directory changes owner.
  const bool root = ::geteuid() == 0;
  std::string logdir = directory_ + "/log";
  std::filesystem::create_directories(logdir);
  std::string ownership;
  if (root) {
    // icecast2 refuses to run as root: it drops to its own user, which then
    // writes the logs and must be able to reach the directory.
    passwd* user = ::getpwnam("icecast2");
    group* grp = ::getgrnam("icecast");
    if (user == nullptr || grp == nullptr) {
      throw std::runtime_error("IcecastServer: no icecast2 user or icecast group");
    }
    ::chmod(directory_.c_str(), 0755);
    if (::chown(logdir.c_str(), user->pw_uid, grp->gr_gid) != 0) {
      throw std::runtime_error("IcecastServer: cannot chown the log directory");
    }
    ownership =
        "  <security><changeowner><user>icecast2</user>"
        "<group>icecast</group></changeowner></security>\n";
  }
  {
    // The scope closes the stream, and so flushes the file, before icecast is started to read it.
    std::ofstream config(directory_ + "/icecast.xml");
    config << "<icecast>\n"
              "  <location>test</location><admin>test@localhost</admin>\n"
              "  <limits><clients>200</clients><sources>4</sources>"
              "<queue-size>524288</queue-size><client-timeout>30</client-timeout>"
              "<header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
              "<burst-on-connect>1</burst-on-connect><burst-size>"
           << kBurstBytes << "</burst-size></limits>\n"
              "  <authentication><source-password>" << password_
           << "</source-password><admin-user>admin</admin-user><admin-password>"
           << admin_password_ << "</admin-password></authentication>\n"
              "  <hostname>127.0.0.1</hostname>\n"
              "  <listen-socket><port>" << port_
           << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
              "  <fileserve>0</fileserve>\n"
              "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" << logdir
           << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
              "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
              "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
              "<loglevel>3</loglevel></logging>\n"
           << ownership << "</icecast>\n";
  }
  std::string config_path = directory_ + "/icecast.xml";
  std::string stderr_path = directory_ + "/stderr.log";
  std::string binary = options_.binary;
  int result = 0;
  pid_ = spawn_process({binary, "-c", config_path}, environment_without({}), stderr_path,
                       stderr_path, &result);
  if (pid_ < 0) {
    throw std::runtime_error("IcecastServer: cannot run " + binary + ": " +
                             std::strerror(result));
  }
}

// Polls by connecting until icecast accepts. An icecast that has exited also ends the polling, so
// a failed start doesn't use up the whole timeout, but it is reported as false.
bool IcecastServer::wait_listening(Clock::time_point deadline) {
  bool ended = false;
  bool listening = eventually(
      [&] {
        ended = process_ended(pid_);
        if (ended) return true;
        int fd = connect_loopback(port_);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      },
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
      std::chrono::milliseconds(20));
  // Forgotten so that shut_down doesn't try to end a process that is already gone.
  if (ended) pid_ = -1;
  return listening && !ended;
}

// Runs on the source_ thread: connects as an icecast source, sends the MP3 file round and round,
// and leaves when stopping_ is set or the connection fails. Failures go into source_error_ under
// the lock and wake whoever waits on changed_.
void IcecastServer::feed() {
  auto fail = [this](std::string why) {
    std::lock_guard lock(mutex_);
    source_error_ = std::move(why);
    changed_.notify_all();
  };
  int fd = connect_loopback(port_);
  if (fd < 0) return fail("source cannot connect");
  std::string head = "PUT " + options_.mount + " HTTP/1.1\r\n"
                     "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"
                     "Authorization: Basic " + base64("source:" + password_) + "\r\n"
                     "User-Agent: tolvera-test-source\r\n"
                     "Content-Type: audio/mpeg\r\n"
                     "Ice-Public: 0\r\n"
                     "Ice-Name: Tolvera test\r\n"
                     "\r\n";
  if (!send_all(fd, head.data(), head.size())) {
    ::close(fd);
    return fail("source cannot send its request");
  }
  std::string response = read_head(fd, std::chrono::milliseconds(5000));
  // The spaces keep 200 from matching inside a longer number. An empty or late answer counts as a
  // refusal too.
  if (response.find(" 200 ") == std::string::npos) {
    ::close(fd);
    return fail("source refused: " + response);
  }

  // Paced at the file's bitrate in 50 ms pieces, after a lead of one burst
  // (64 KiB) sent at once: like a station that has been on the air for a
  // while, icecast then holds a full burst for every new listener, and the
  // server never runs dry between pieces.
  const uint64_t rate = static_cast<uint64_t>(options_.bitrate_kbps) * 1000 / 8;
  // At 128 kbps the rate is 16000 bytes a second and a piece 800 bytes. The bitrate must be above
  // zero, because the pacing divides by the rate.
  const size_t piece = static_cast<size_t>(std::max<uint64_t>(rate / 20, 1));
  // Half a second of audio exceeds the burst only above 1048 kbps; below that the lead is 65536
  // bytes.
  const uint64_t lead = std::max<uint64_t>(kBurstBytes, rate / 2);
  auto start = Clock::now();
  uint64_t sent = 0;
  size_t offset = 0;
  bool announced = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (sent > lead) {
        // Due times count from the start, not from the last piece, so delays don't add up. At 128
        // kbps, 81536 bytes sent are 16000 past the lead, and the next piece is due one second
        // after the start.
        auto due = start + std::chrono::microseconds((sent - lead) * 1000000 / rate);
        // Waiting on the condition paces the loop and also lets shut_down break it off at once; a
        // plain sleep would hold up the join.
        if (changed_.wait_until(lock, due, [&] { return stopping_; })) break;
      } else if (stopping_) {
        break;
      }
    }
    // The file's last piece may be shorter. It brings offset to data_.size(), which the modulo
    // turns back into 0, so the loop starts over at the file's first byte.
    size_t n = std::min(piece, data_.size() - offset);
    if (!send_all(fd, data_.data() + offset, n)) {
      fail("source connection closed");
      break;
    }
    sent += n;
    source_bytes_.store(sent);
    offset = (offset + n) % data_.size();
    // Announced after the first piece has been sent, so wait_on_air doesn't begin asking for the
    // mount before there is data for it.
    if (!announced) {
      announced = true;
      std::lock_guard lock(mutex_);
      on_air_ = true;
      changed_.notify_all();
    }
  }
  ::close(fd);
}

// The ffmpeg counterpart of feed, also run on source_. ffmpeg reads at playback speed (-re), loops
// without end and copies the audio unchanged, while this thread only watches the process.
void IcecastServer::feed_with_ffmpeg() {
  auto fail = [this](std::string why) {
    std::lock_guard lock(mutex_);
    source_error_ = std::move(why);
    changed_.notify_all();
  };
  const FfmpegSource& source = *options_.ffmpeg;
  std::string target = "icecast://source:" + password_ + "@127.0.0.1:" +
                       std::to_string(port_) + options_.mount;
  std::string log_path = directory_ + "/ffmpeg.log";
  std::vector<std::string> arguments = {
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
      "-re", "-stream_loop", "-1", "-i", source.file,
      "-map", "0:a", "-c:a", "copy",
      "-content_type", source.content_type, "-ice_name", "Tolvera test",
      "-f", source.format, target};
  // The source talks to icecast on this machine directly, whatever proxy
  // the environment names (the player's tests name one on purpose).
  int result = 0;
  pid_t pid = spawn_process(arguments, environment_without({"http_proxy", "https_proxy", "all_proxy"}),
                            log_path, log_path, &result);
  if (pid < 0) return fail(std::string("cannot run ffmpeg: ") + std::strerror(result));
  {
    // Says only that ffmpeg was started. Whether the mount is really up is found out by the
    // requests in wait_on_air.
    std::lock_guard lock(mutex_);
    on_air_ = true;
    changed_.notify_all();
  }
  // Until the server stops, or ffmpeg does on its own.
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Nothing signals changed_ when ffmpeg exits, so the wait is cut into 100 ms slices with a
      // look at the process after each. A stop still wakes it at once.
      if (changed_.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return stopping_; })) {
        break;
      }
    }
    if (process_ended(pid)) return fail("ffmpeg stopped sending");
  }
  // Reached only through the stop; when ffmpeg ends by itself the function has already returned
  // with an error.
  end_process(pid, kGrace);
}

// Sends one request and returns the whole answer, headers included; callers look for what they
// need in the text. An empty string means that no connection or no answer came. The 5 second limit
// applies to each wait for data, not to the whole answer.
std::string IcecastServer::admin(const std::string& target) const {
  int fd = connect_loopback(port_);
  if (fd < 0) return {};
  std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                        "Authorization: Basic " + base64("admin:" + admin_password_) +
                        "\r\nUser-Agent: tolvera-test-admin\r\n\r\n";
  std::string response;
  if (send_all(fd, request.data(), request.size())) {
    // icecast closes an admin response's connection at its end.
    char buffer[4096];
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) <= 0) break;
      long n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      response.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return response;
}

std::vector<std::string> IcecastServer::listener_ids() const {
  std::string list = admin("/admin/listclients?mount=" + options_.mount);
  std::vector<std::string> ids;
  // <listener><IP>...</IP>...<ID>3</ID></listener>
  static const std::string tag = "<ID>";
  // For "<ID>3</ID>" at moves past the tag and end stops at the next "<", which yields "3". An
  // answer cut off inside an id drops that id, and a failed request gives an empty list.
  for (size_t at = list.find(tag); at != std::string::npos; at = list.find(tag, at)) {
    at += tag.size();
    size_t end = list.find('<', at);
    if (end == std::string::npos) break;
    ids.push_back(list.substr(at, end - at));
  }
  return ids;
}

// Works from one snapshot of the listeners and counts only those whose removal icecast confirmed,
// so one that left in the meantime isn't counted and one that came later is untouched.
size_t IcecastServer::kill_listeners() const {
  size_t killed = 0;
  for (const std::string& id : listener_ids()) {
    std::string answer = admin("/admin/killclient?mount=" + options_.mount + "&id=" + id);
    if (answer.find("<return>1</return>") != std::string::npos) {
      ++killed;
    }
  }
  return killed;
}

// Percent-encodes the title byte by byte, so "é" in UTF-8 becomes "%C3%A9" and a space "%20"; this
// also keeps "&" in a title from starting a new query parameter.
bool IcecastServer::set_title(const std::string& title) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string song;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and c >> 4
  // would index outside kHex.
  for (unsigned char c : title) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      song.push_back(static_cast<char>(c));
    } else {
      song += '%';
      song.push_back(kHex[c >> 4]);
      song.push_back(kHex[c & 15]);
    }
  }
  std::string answer =
      admin("/admin/metadata?mount=" + options_.mount + "&mode=updinfo&charset=UTF-8&song=" + song);
  return answer.find("<return>1</return>") != std::string::npos;
}

bool IcecastServer::wait_on_air(Clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    // An error wins over on_air_: a source that started and then failed makes this false.
    if (!changed_.wait_until(lock, deadline,
                             [&] { return on_air_ || !source_error_.empty(); }) ||
        !source_error_.empty()) {
      return false;
    }
  }
  // The mount is listed once icecast has taken the source's first data: ask
  // for it until the answer is 200, or until the source fails.
  bool failed = false;
  auto answered = [&] {
    {
      std::lock_guard lock(mutex_);
      failed = !source_error_.empty();
    }
    // True here just ends the polling early; the final !failed turns it into a failure.
    if (failed) return true;
    int fd = connect_loopback(port_);
    if (fd < 0) return false;
    std::string request = "GET " + options_.mount +
                          " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: probe\r\n\r\n";
    // The result isn't needed: if sending fails, the head comes back without a 200 and the next
    // round asks again.
    send_all(fd, request.data(), request.size());
    std::string head = read_head(fd, std::chrono::milliseconds(2000));
    ::close(fd);
    return head.find(" 200 ") != std::string::npos;
  };
  return eventually(answered,
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(50)) &&
         !failed;
}

// Runs after a failed attempt as well as from the destructor. Each step checks whether there is
// anything to undo, so calling it twice is harmless. The directory goes last, once the processes
// writing logs into it have ended.
void IcecastServer::shut_down() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Joined without holding mutex_, which the source thread needs in order to see stopping_.
  if (source_.joinable()) source_.join();
  if (pid_ > 0) {
    end_process(pid_, kGrace);
    pid_ = -1;
  }
  if (!directory_.empty()) {
    // With an error_code, remove_all reports failures there instead of throwing, which matters in
    // a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
  std::lock_guard lock(mutex_);
  // Cleared only after the join: earlier, the old source thread could miss the stop and run on.
  // Left set, it would stop the next attempt's source right away.
  stopping_ = false;
}

// Setting ffmpeg makes the constructor take its file from there and not from mp3_file. lead is how
// long it then lets ffmpeg send before it returns.
IcecastServer::Options FfmpegStation::options(std::chrono::milliseconds lead) const {
  IcecastServer::Options options;
  options.mount = mount;
  options.ffmpeg = IcecastServer::FfmpegSource{fixture_path(fixture), muxer, content_type, lead};
  return options;
}

}  // namespace tolvera::testing
