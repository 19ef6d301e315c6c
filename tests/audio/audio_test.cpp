// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_test.h"

#include "tolvera/testing/bounded_call.h"
#include "tolvera/testing/process_usage.h"

#include "api/testing.h"
#include "api/tolvera.h"

namespace tolvera::audio_tests {

// Drives the audio library against a loopback server and a capture sink, and records what its
// download callbacks deliver. open() gives the library DownloadLog::proc with a log as its user
// pointer; proc fills that log under a mutex and wakes the waiters, while the readers take the
// same mutex and return copies. Rendered sound comes back from the sink, pulled period by period
// or awaited while the sink runs by itself, and read_tone() reduces it to pitch and level. A log
// has to outlive its stream, so teardown frees the library before it marks the logs closed.
void DownloadLog::proc(const void* buffer, DWORD length, void* user) {
  auto* self = static_cast<DownloadLog*>(user);
  self->in_flight_.fetch_add(1);
  // Sampled before the mutex is taken, so a wait for the lock cannot make an early call look like
  // one that started after closed().
  bool started_after_close = self->closed_.load();
  {
    std::lock_guard lock(self->mutex_);
    // Tested before end_calls_ goes up, so the first end call does not flag itself, while a second
    // one does.
    if (self->end_calls_ > 0) self->after_end_ = true;
    ++self->calls_;
    if (buffer == nullptr) {
      ++self->end_calls_;
    } else if (length == 0) {
      // calls_ already includes this call, so 1 means nothing came before it.
      if (self->calls_ == 1) self->headers_first_ = true;
      ++self->header_calls_;
      // Zero-terminated lines, the last followed by a second zero.
      const char* line = static_cast<const char*>(buffer);
      // Each step skips a line and its zero: "HTTP/1.1 200 OK" has 15 characters, so line moves 16
      // bytes. An empty line ends the walk.
      while (*line != '\0') {
        self->headers_.emplace_back(line);
        line += self->headers_.back().size() + 1;
      }
    } else {
      // The explicit length keeps zero bytes inside the audio data.
      self->body_.append(static_cast<const char*>(buffer), length);
    }
    self->changed_.notify_all();
  }
  // Runs with the mutex released, so on_data may call body() or the other locking readers; under
  // the lock that would deadlock.
  if (buffer != nullptr && length > 0 && self->on_data) self->on_data(length);
  // A call still running when the stream was freed counts too.
  if (started_after_close || self->closed_.load()) self->after_close_.fetch_add(1);
  self->in_flight_.fetch_sub(1);  // the last touch of *self
}

std::string DownloadLog::body() const {
  std::lock_guard lock(mutex_);
  return body_;
}
size_t DownloadLog::body_size() const {
  std::lock_guard lock(mutex_);
  return body_.size();
}
std::vector<std::string> DownloadLog::header_lines() const {
  std::lock_guard lock(mutex_);
  return headers_;
}
bool DownloadLog::headers_came_first() const {
  std::lock_guard lock(mutex_);
  return headers_first_;
}
int DownloadLog::header_calls() const {
  std::lock_guard lock(mutex_);
  return header_calls_;
}
int DownloadLog::end_calls() const {
  std::lock_guard lock(mutex_);
  return end_calls_;
}
bool DownloadLog::ended_last() const {
  std::lock_guard lock(mutex_);
  return end_calls_ == 1 && !after_end_;
}
int DownloadLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
bool DownloadLog::wait_for_end(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return end_calls_ > 0; });
}
// body_ only grows, so a count once reached stays reached. A body that ends short of n is not
// noticed early: the wait runs to its timeout and returns false.
bool DownloadLog::wait_for_bytes(size_t n,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return body_.size() >= n; });
}

std::string text_of(HSTREAM stream, DWORD which) {
  char buffer[256];
  int length = TOLVERA_ChannelGetText(stream, which, buffer, sizeof buffer);
  return length < 0 ? "<error " + std::to_string(BASS_ErrorGetCode()) + ">" : buffer;
}

std::u16string utf16(std::u16string_view text) { return std::u16string(text); }

void wait_until_downloads_ended(std::chrono::milliseconds limit) {
  eventually([] { return tt::threads_named(kDownloadThread) == 0; }, limit);
}

bool wait_until_ended(HSTREAM stream, std::chrono::milliseconds timeout) {
  // The probe has a side effect: a stream that can still play is started or resumed by it, without
  // a restart from the beginning.
  return eventually(
      [&] {
        return !BASS_ChannelPlay(stream, FALSE) &&
               BASS_ErrorGetCode() == BASS_ERROR_ENDED;
      },
      timeout);
}

tt::Reply paced_live_reply() {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kLive880));
  reply.loop = true;
  reply.bytes_per_second = 4 * kLiveBytesPerSecond;
  reply.burst = 16 * 1024;
  return reply;
}

tt::CaptureOutput::Options AudioTest::capture_options() const {
  tt::CaptureOutput::Options options;
  // At speed 0 the sink renders only when pulled, as pull_seconds() does; a fixture that uses
  // wait_for_sound() has to override this.
  options.speed = 0;
  return options;
}

void AudioTest::SetUp() {
  // The options come from a virtual method, called here and not in a constructor so that a derived
  // fixture's override takes effect.
  capture = std::make_unique<tt::CaptureOutput>(capture_options());
  audio::testing::set_ca_file(tt::test_ca_file());
  ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr))
      << "error " << BASS_ErrorGetCode();
}

void AudioTest::TearDown() {
  // Callbacks may still arrive during the free, so the logs are closed only once it has returned.
  BASS_Free();
  for (auto& log : logs_) log.closed();
  capture.reset();
  audio::testing::set_ca_file("");
  server.stop();
}

void AudioTest::serve(const std::string& path, const std::string& fixture,
                      tt::Framing framing) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(fixture));
  reply.framing = framing;
  server.set(path, reply);
}

HSTREAM AudioTest::open(const std::string& url, DWORD flags, DownloadLog* log,
                        int* error) {
  HSTREAM stream = BASS_StreamCreateURL(
      url.c_str(), 0, flags, log != nullptr ? &DownloadLog::proc : nullptr, log);
  // Read straight after the open, before another library call can replace the code.
  if (error != nullptr) *error = BASS_ErrorGetCode();
  return stream;
}

// A deque keeps earlier references valid as it grows, and never has to move a log, which its mutex
// and atomics forbid.
DownloadLog& AudioTest::new_log() { return logs_.emplace_back(); }

bool AudioTest::wait_downloaded(HSTREAM stream,
                                std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        QWORD end = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
        // Without the QW_ERROR check, two failed queries would compare equal and pass for a
        // finished download.
        return end != QW_ERROR &&
               BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) == end;
      },
      timeout);
}

::testing::AssertionResult AudioTest::server_stops_sending(std::chrono::milliseconds settle) {
  auto deadline = Clock::now() + 20s;
  int resumed = 0;
  for (;;) {
    // The deadline is set once, so all rounds share the same 20 s.
    if (!server.wait_for_stalled_reader(deadline)) {
      if (resumed == 0) return ::testing::AssertionFailure() << "the server never stopped sending";
      return ::testing::AssertionFailure()
             << "the download did not wait: it read again " << resumed << " times";
    }
    uint64_t sent = server.body_bytes_sent();
    // A download that waits for room takes nothing for as long as it is
    // left alone; a client that merely fell behind for a moment reads on,
    // and then the window has to close again for a whole `settle`.
    if (!server.wait_for_body_bytes_beyond(sent, Clock::now() + settle)) {
      return ::testing::AssertionSuccess();
    }
    ++resumed;
  }
}

void AudioTest::expect_free_to_abort_the_open(const std::string& url, DownloadLog& log,
                                              const std::function<bool()>& reached,
                                              const std::function<void()>& unblock) {
  HSTREAM stream = 0;
  int error = -1;
  {
    // stream and error are written on the open's thread, so they are declared outside this block
    // and read only after it.
    tt::BoundedCall open_call("BASS_StreamCreateURL", [&] {
      stream = open(url, BASS_STREAM_STATUS, &log, &error);
    });
    EXPECT_TRUE(reached()) << "the open never got there";
    // An open that goes on from there returns; one that waits does not.
    EXPECT_FALSE(open_call.wait_for(300ms)) << "the open did not wait there";
    tt::BoundedCall free_call("BASS_Free", [] { BASS_Free(); });
    bool freed = free_call.wait_for(1s);
    EXPECT_TRUE(freed) << "BASS_Free waited for the open";
    // Counted from the start of the free, not its return: a free that took 0.7 s leaves the open
    // 0.3 s.
    bool aborted = open_call.wait_until(free_call.started() + 1s);
    EXPECT_TRUE(aborted) << "the open went on after BASS_Free";
    if (!freed || !aborted) unblock();
  }
  log.closed();
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(error, BASS_ERROR_ABORTED);
  EXPECT_TRUE(server.wait_until_idle(2s)) << "a connection stayed open";
  // Gives late callbacks time to be counted before the check below.
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

bool AudioTest::wait_for_sound(size_t from, double seconds,
                               std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  size_t first = 0;
  bool sounded = eventually(
      [&] {
        // One channel is taken out of the stereo, so `first` counts frames after `from`, not
        // interleaved samples.
        std::vector<float> left = tt::channel_of(capture->samples_since(from), 2, 0);
        first = tt::first_sound(left);
        return first < left.size();
      },
      timeout, 20ms);
  if (!sounded) return false;
  // Rounded up so that a remaining 0.4 ms becomes 1 ms; a deadline already passed is clamped to 0
  // below.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // The target is an absolute frame count: from 44100, first 441 and 0.5 s give 44100 + 441 +
  // 22050 = 66591.
  return capture->wait_for_frames(from + first + static_cast<size_t>(seconds * kRate),
                                  std::max(left, 0ms));
}

std::vector<float> AudioTest::pull_seconds(double seconds) {
  size_t from = capture->frames_rendered();
  size_t frames = static_cast<size_t>(seconds * kRate);
  // Whole periods are pulled, so the result can be longer than asked: 1 s is 44100 frames, which
  // takes 44 pulls or 45056 frames.
  for (size_t done = 0; done < frames; done += 1024) {
    if (!tolvera::audio::testing::wait_until_decoded(1024, 2s)) {
      ADD_FAILURE() << "decoding did not keep up: after " << done << " of " << frames
                    << " frames, 1024 more were not decoded within 2 s";
      break;
    }
    // A refused pull ends the loop without failing the test, and the caller gets a shorter result.
    if (!capture->pull(1024)) break;
  }
  return capture->samples_since(from);
}

ToneReading read_tone(const std::vector<float>& stereo, int channel,
                      double skip_seconds, double length_seconds) {
  std::vector<float> mono = tt::channel_of(stereo, 2, channel);
  // The defaults ask to skip 6615 frames and measure the next 44100.
  auto steady = tt::steady_part(mono, static_cast<size_t>(skip_seconds * kRate),
                                static_cast<size_t>(length_seconds * kRate));
  return {tt::tone_frequency(steady, kRate), tt::rms(steady), steady.size()};
}

}  // namespace tolvera::audio_tests
