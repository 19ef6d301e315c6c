// SPDX-License-Identifier: GPL-3.0-or-later
// A real icecast2 server on 127.0.0.1 with one live mount, for tests.
//
// The constructor writes a config into a private temporary directory, starts
// the icecast2 binary on a free port, waits until it listens, and feeds the
// mount from a thread of its own: an HTTP PUT (basic auth, audio/mpeg, not
// chunked) that sends an MP3 file over and over at its bitrate, the way a
// live encoder would; or, for other formats, ffmpeg, which loops a file in
// real time and sends it as a station's encoder does. It returns once the
// mount is on the air. The destructor stops the source and the server and
// removes the directory.
//
// Listeners see "HTTP/1.0 200 OK" without a length; the first body byte
// arrives about half a second after connecting, then a burst of about 64 KiB,
// then the source's rate. kill_listeners() drops every listener through
// icecast's admin interface, as a station's operator would.
#ifndef TOLVERA_TESTING_ICECAST_SERVER_H
#define TOLVERA_TESTING_ICECAST_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvera::testing {

class IcecastServer {
 public:
  // A source that ffmpeg runs: it reads `file` in a loop at its own pace
  // (-re -stream_loop -1), copies its audio without encoding it again into
  // the container `format` ("ogg", "adts"), and sends it with
  // `content_type`. Once the mount is up, the constructor waits `lead`, so
  // that icecast holds a burst for a new listener, as it does for a station
  // that has been on the air for a while.
  struct FfmpegSource {
    std::string file;
    std::string format;
    std::string content_type;
    std::chrono::milliseconds lead{3000};
  };

  struct Options {
    std::string mp3_file;        // looped; must be constant bitrate
    int bitrate_kbps = 64;       // the pace of the source
    std::string mount = "/live.mp3";
    std::string binary = "icecast2";
    std::chrono::milliseconds startup_timeout{15000};
    // When set, ffmpeg feeds the mount instead of mp3_file's paced PUT.
    std::optional<FfmpegSource> ffmpeg;
  };

  // Throws std::runtime_error (with icecast's log) if it cannot start.
  explicit IcecastServer(Options options);
  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  // The listener address of the mount.
  std::string url() const;
  uint16_t port() const { return port_; }
  // Bytes of the file the source has sent so far.
  uint64_t source_bytes() const { return source_bytes_.load(); }
  // icecast's error log so far (for failure messages).
  std::string log() const;
  // icecast's ids of the mount's listeners now, and how many of them
  // /admin/killclient dropped.
  std::vector<std::string> listener_ids() const;
  size_t kill_listeners() const;
  // Sets the mount's title (UTF-8) through the admin interface, as a
  // station's playout does at each song; icecast sends it in band to
  // listeners that asked for metadata. False if icecast refused it.
  bool set_title(const std::string& title) const;

 private:
  void launch();
  bool wait_listening(std::chrono::steady_clock::time_point deadline);
  void feed();
  // Runs ffmpeg as the source until the server stops.
  void feed_with_ffmpeg();
  bool wait_on_air(std::chrono::steady_clock::time_point deadline);
  // An admin request's response (head and body), empty if none came.
  std::string admin(const std::string& target) const;
  void shut_down();

  Options options_;
  std::string directory_;
  std::string password_;
  std::string admin_password_;
  std::string data_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;

  std::thread source_;
  std::atomic<uint64_t> source_bytes_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool on_air_ = false;
  std::string source_error_;
};

// The test stations in formats other than MP3, fed by ffmpeg: a fixture,
// the muxer that carries its audio unchanged, the type icecast announces
// and the mount.
struct FfmpegStation {
  const char* fixture;
  const char* muxer;
  const char* content_type;
  const char* mount;
  // An IcecastServer's options for this station; `lead` as in FfmpegSource.
  IcecastServer::Options options(
      std::chrono::milliseconds lead = std::chrono::milliseconds(3000)) const;
};

inline constexpr FfmpegStation kOggVorbisStation{"tone880_44k1_stereo_64k.ogg", "ogg",
                                                 "application/ogg", "/live.ogg"};
inline constexpr FfmpegStation kAacStation{"tone880_44k1_stereo_64k.aac", "adts", "audio/aac",
                                           "/live.aac"};
inline constexpr FfmpegStation kOggOpusStation{"tone700_48k_stereo_opus.opus", "ogg",
                                               "audio/ogg", "/live.opus"};

}  // namespace tolvera::testing

#endif
