// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the audio library's tests: an initialised library with a
// capture sink and a loopback server, a recorder for download callbacks, and
// waiting helpers.
#ifndef TOLVERA_TESTS_AUDIO_AUDIO_TEST_H
#define TOLVERA_TESTS_AUDIO_AUDIO_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "tolvera/testing/capture_output.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/signal.h"

namespace tolvera::audio_tests {

namespace tt = tolvera::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kTone440 = "tone440_44k1_stereo_128k.mp3";
inline constexpr const char* kTone1000Mono22k = "tone1000_22k05_mono_64k.mp3";
inline constexpr const char* kTone500Mono8k = "tone500_8k_mono_16k.mp3";
inline constexpr const char* kTone660At48k = "tone660_48k_stereo_128k.mp3";
inline constexpr const char* kLive880 = "tone880_44k1_stereo_64k.mp3";
inline constexpr const char* kTone440Id3 = "tone440_id3v2.mp3";
inline constexpr const char* kTone330Layer2 = "tone330_44k1_stereo_mp2.mp2";
inline constexpr size_t kLiveBytesPerSecond = 64000 / 8;
inline constexpr int kRate = 44100;
// How long a call that must not wait for the network (a free, a refusal of
// data that is no audio) may take: far less than the network timeouts of
// the tests that bound it (5 s and more), with room for a loaded machine
// under a sanitizer.
inline constexpr std::chrono::seconds kPrompt{3};
// The name of the library's download threads, on which download callbacks
// run.
inline constexpr const char* kDownloadThread = "tolvera-net";

using tt::eventually;

// Records every call of a stream's download callback. Pass &log as user and
// DownloadLog::proc as the callback; call closed() right after the stream
// (or the library) was freed to count any call that starts later, or was
// still running then, as a fault.
class DownloadLog {
 public:
  static void proc(const void* buffer, DWORD length, void* user);

  std::string body() const;
  size_t body_size() const;
  // The header block delivered with BASS_STREAM_STATUS, split into lines;
  // empty if none came.
  std::vector<std::string> header_lines() const;
  // Whether the header block was the first call.
  bool headers_came_first() const;
  int header_calls() const;
  int end_calls() const;
  // True if the end call came and nothing came after it.
  bool ended_last() const;
  int calls() const;
  int calls_after_close() const { return after_close_.load(); }
  bool wait_for_end(std::chrono::milliseconds timeout) const;
  bool wait_for_bytes(size_t n, std::chrono::milliseconds timeout) const;
  void closed() { closed_.store(true); }
  // Calls running right now.
  int in_flight() const { return in_flight_.load(); }

  // Runs on every call with data (on the download thread), after recording.
  std::function<void(DWORD length)> on_data;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string body_;
  std::vector<std::string> headers_;
  bool headers_first_ = false;
  int header_calls_ = 0;
  int end_calls_ = 0;
  bool after_end_ = false;
  int calls_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<int> after_close_{0};
  std::atomic<int> in_flight_{0};
};

// Waits until no download thread of the library is left to call back:
// each has ended, so a call after a free would have been counted by now.
// At most `limit`, as a thread held in a name lookup that never answers
// ends only with the lookup (and calls back no more either). What a test
// does after a free and before it checks that no callback followed.
void wait_until_downloads_ended(std::chrono::milliseconds limit = 2s);

// Waits until the stream has played out: BASS_ChannelPlay says it ended.
bool wait_until_ended(HSTREAM stream, std::chrono::milliseconds timeout);

// A live stream of the 880 Hz fixture, paced at four times its bitrate
// after a 16 KiB burst, so that download callbacks keep coming.
tt::Reply paced_live_reply();

// The stream's text (a TOLVERA_TEXT_ value) as TOLVERA_ChannelGetText gives
// it, or "<error N>" with the error code when the call fails.
std::string text_of(HSTREAM stream, DWORD which);

// A UTF-16 address, zero-terminated.
std::u16string utf16(std::u16string_view text);

// The library initialised on a capture sink (manual pulls by default), the
// test CA trusted, and a loopback server. Freed again in TearDown.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual tt::CaptureOutput::Options capture_options() const;

  // Serves a fixture file at path.
  void serve(const std::string& path, const std::string& fixture,
             tt::Framing framing = tt::Framing::ContentLength);
  // BASS_StreamCreateURL on a UTF-8 address; *error gets the error code.
  HSTREAM open(const std::string& url, DWORD flags = 0,
               DownloadLog* log = nullptr, int* error = nullptr);
  // A recorder that lives until after TearDown's BASS_Free.
  DownloadLog& new_log();
  // Waits until a known-length stream has downloaded everything.
  bool wait_downloaded(HSTREAM stream, std::chrono::milliseconds timeout = 10s);
  // Waits until the capture sink (running by itself) has rendered `seconds`
  // of output from the first sound after frame `from` on; false if the
  // sound does not come or last that long within `timeout`.
  bool wait_for_sound(size_t from, double seconds, std::chrono::milliseconds timeout = 10s);
  // Pulls `seconds` of audio through the capture sink in device-sized
  // periods, each once the playing streams have decoded it, and returns
  // what was rendered. A period that is not decoded within 2 s fails the
  // test and ends the pull.
  std::vector<float> pull_seconds(double seconds);
  // Waits until the loopback server's client reads no more (the kernel
  // holds bytes for it and its receive window is closed), and says whether
  // the server then sends nothing for `settle` either: a download that waits
  // for room. A client that reads again is given until 20 s after the call
  // to stop for a whole `settle`; false if it never does.
  ::testing::AssertionResult server_stops_sending(std::chrono::milliseconds settle);
  // Opens url (with a status callback into log) on a thread of its own and,
  // once reached() says the open waits where the test wants it, frees the
  // library: BASS_Free must return within a second, the open must then
  // have failed with BASS_ERROR_ABORTED within a second of it, no callback
  // may follow and the loopback server's connections must close. Should
  // either wait, unblock() ends whatever the open waits for.
  void expect_free_to_abort_the_open(const std::string& url, DownloadLog& log,
                                     const std::function<bool()>& reached,
                                     const std::function<void()>& unblock);

  std::unique_ptr<tt::CaptureOutput> capture;
  tt::LoopbackServer server;

 private:
  std::deque<DownloadLog> logs_;
};

// Pitch and level of one channel's steady tone in interleaved stereo.
struct ToneReading {
  double frequency = 0;
  double rms = 0;
  size_t samples = 0;
};
ToneReading read_tone(const std::vector<float>& stereo, int channel,
                      double skip_seconds = 0.15, double length_seconds = 1.0);

}  // namespace tolvera::audio_tests

#endif
