// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the audio library end to end against a loopback server, each
// figure beside a reference taken in the same run:
//   1. CPU seconds per minute of a 64 kbit/s live stream played through the
//      whole library to SDL's dummy driver, beside `mpg123 -t` decoding the
//      same bytes (the decoder alone: the floor), and the device's cost
//      while nothing plays.
//   2. Time from BASS_StreamCreateURL returning to the stream's first sample
//      reaching the output, against a server that bursts, beside the
//      output's callback period (the most a sample can wait for a callback).
//   3. Time BASS_StreamFree takes on a server stalled mid-body, beside the
//      time it takes on a stream whose download has already ended.
//   4. CPU seconds per minute of a live stream in each of the other formats
//      (AAC, Vorbis, Opus) played the same way, each beside its decoder
//      alone: the format's plugin (our framer and the codec library)
//      decoding the same bytes in a loop on one thread, with no network,
//      rate conversion or output. The MP3 stream of 1 gets that figure too.
// Usage: stream_bench [seconds of playback for 1 and for each format of 4,
//                      default 30]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "bass.h"
#include "decoder/decoder.h"
#include "output/sink.h"
#include "support/sound_probe.h"
#include "api/testing.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace audio = tolvera::audio;
namespace test = tolvera::testing;

constexpr size_t kStreamBytesPerSecond = 8000;  // 64 kbit/s

// A live stream in one of the other formats: a fixture looped at its own
// byte rate.
struct FormatStream {
  const char* name;
  const char* fixture;
  const char* path;
  size_t bytes_per_second = 0;  // from the fixture's decoded length
};

FormatStream format_streams[] = {
    {"AAC LC, 44.1 kHz stereo", "tone880_44k1_stereo_64k.aac", "/live.aac"},
    {"Vorbis, 44.1 kHz stereo", "tone880_44k1_stereo_64k.ogg", "/live.ogg"},
    {"Opus, 48 kHz stereo", "tone700_48k_stereo_opus.opus", "/live.opus"},
};

double thread_cpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct DecodeRun {
  double audio_seconds = 0;
  double cpu_seconds = 0;
};

// Decodes bytes with the first plugin whose framer takes them, as a stream's
// decode thread does (pieces of 4 KiB), and measures this thread's CPU.
DecodeRun decode_alone(const std::string& bytes) {
  DecodeRun run;
  for (const audio::DecoderPlugin* plugin : audio::decoder_plugins()) {
    std::unique_ptr<audio::Framer> framer = plugin->make_framer();
    std::unique_ptr<audio::Decoder> decoder = plugin->make_decoder();
    if (!framer || !decoder) continue;
    const double start = thread_cpu();
    size_t offset = 0;
    bool finished = false;
    bool found = false;
    audio::PcmFormat format;
    volatile float sink = 0;
    for (;;) {
      audio::FrameResult result = framer->next();
      if (result == audio::FrameResult::NeedMore) {
        if (offset < bytes.size()) {
          size_t piece = std::min<size_t>(4096, bytes.size() - offset);
          framer->push(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, piece);
          offset += piece;
        } else if (!finished) {
          framer->finish();
          finished = true;
        } else {
          break;
        }
        continue;
      }
      if (result != audio::FrameResult::Frame) break;
      found = true;
      decoder->feed(framer->unit().data(), framer->unit().size());
      for (;;) {
        const float* samples = nullptr;
        size_t frames = 0;
        audio::DecodeStatus status = decoder->decode(&samples, &frames);
        if (status == audio::DecodeStatus::NeedMore || status == audio::DecodeStatus::Error) {
          break;
        }
        if (status == audio::DecodeStatus::NewFormat) {
          format = decoder->format();
          continue;
        }
        if (frames > 0) sink = sink + samples[0];
        run.audio_seconds += static_cast<double>(frames) / static_cast<double>(format.rate);
      }
    }
    run.cpu_seconds = thread_cpu() - start;
    if (found) return run;
    run = DecodeRun{};
  }
  return run;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

tolvera::bench::SoundProbe probe;

std::mutex received_mutex;
std::string received;

// What playing a stream from its open to its free cost the whole process,
// and the bytes its download callback got meanwhile.
struct PlayedStream {
  double cpu_per_minute = 0;
  std::string bytes;
};

// Opens url, plays it for `seconds` and frees it; nothing if it does not
// open (BASS_ErrorGetCode says why).
std::optional<PlayedStream> play_for(const std::string& url, int seconds);

void keep_bytes(const void* buffer, DWORD length, void*) {
  if (buffer == nullptr || length == 0) return;
  std::lock_guard lock(received_mutex);
  received.append(static_cast<const char*>(buffer), length);
}

std::optional<PlayedStream> play_for(const std::string& url, int seconds) {
  {
    std::lock_guard lock(received_mutex);
    received.clear();
  }
  double before = tolvera::bench::self_cpu();
  HSTREAM handle = BASS_StreamCreateURL(url.c_str(), 0, 0, &keep_bytes, nullptr);
  if (handle == 0) return std::nullopt;
  BASS_ChannelPlay(handle, FALSE);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the span measured
  BASS_StreamFree(handle);
  PlayedStream played;
  played.cpu_per_minute = (tolvera::bench::self_cpu() - before) * 60.0 / seconds;
  std::lock_guard lock(received_mutex);
  played.bytes = received;
  return played;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The server runs in a child process so that its CPU time is not counted.
pid_t start_server(uint16_t port_out[3]) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string tone = test::read_fixture("tone880_44k1_stereo_64k.mp3");
    test::LoopbackServer server;
    test::Reply live = test::Reply::ok(tone);
    live.loop = true;
    live.framing = test::Framing::Close;
    live.bytes_per_second = kStreamBytesPerSecond;
    live.burst = 64 * 1024;
    server.set("/live", live);
    test::Reply stalled = test::Reply::ok(tone);
    stalled.framing = test::Framing::Close;
    stalled.stall_after = 16 * 1024;
    server.set("/stalled", stalled);
    server.set("/file", test::Reply::ok(tone));
    for (const FormatStream& stream : format_streams) {
      test::Reply reply = test::Reply::ok(test::read_fixture(stream.fixture));
      reply.loop = true;
      reply.framing = test::Framing::Close;
      reply.bytes_per_second = stream.bytes_per_second;
      reply.burst = 64 * 1024;
      server.set(stream.path, reply);
    }
    uint16_t port = server.port();
    if (write(pipe_fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(pipe_fds[1]);
    pause();
    _exit(0);
  }
  close(pipe_fds[1]);
  if (read(pipe_fds[0], port_out, sizeof(uint16_t)) != sizeof(uint16_t)) {
    std::fprintf(stderr, "the loopback server did not start\n");
    std::exit(1);
  }
  close(pipe_fds[0]);
  return child;
}

double mpg123_cpu(const std::string& bytes) {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern = std::string(directory != nullptr ? directory : "/tmp") +
                        "/stream_bench_XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) return -1;
  std::ofstream(path.data(), std::ios::binary).write(bytes.data(),
                                              static_cast<long>(bytes.size()));
  close(fd);
  pid_t child = fork();
  if (child == 0) {
    execlp("mpg123", "mpg123", "-q", "-t", path.data(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  unlink(path.data());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpu_seconds(usage);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (seconds <= 0) seconds = 30;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  for (FormatStream& stream : format_streams) {
    std::string file = test::read_fixture(stream.fixture);
    DecodeRun run = decode_alone(file);
    if (run.audio_seconds <= 0) {
      std::fprintf(stderr, "%s does not decode\n", stream.fixture);
      return 1;
    }
    stream.bytes_per_second =
        static_cast<size_t>(static_cast<double>(file.size()) / run.audio_seconds);
  }

  uint16_t port = 0;
  pid_t server = start_server(&port);
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  audio::testing::set_output_factory(
      [] { return std::make_unique<tolvera::bench::ProbedOutput>(probe); });
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);

  // 1. CPU per minute of a live 64 kbit/s stream.
  std::printf("1. CPU per minute of a 64 kbit/s stream (%d s played)\n",
              seconds);
  // The device's own cost: its audio thread runs while nothing plays.
  constexpr int kIdleSeconds = 10;
  double idle_before = tolvera::bench::self_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  double idle_cpu = (tolvera::bench::self_cpu() - idle_before) * 60.0 / kIdleSeconds;

  std::optional<PlayedStream> live = play_for(base + "/live", seconds);
  if (!live) {
    std::fprintf(stderr, "opening the live stream failed: %d\n",
                 BASS_ErrorGetCode());
    return 1;
  }
  const double library_cpu = live->cpu_per_minute;
  const std::string& bytes = live->bytes;
  double audio_seconds =
      static_cast<double>(bytes.size()) / kStreamBytesPerSecond;
  // mpg123_cpu's -1 (no mpg123, or it failed) must not pass for a figure.
  double mpg123_seconds = mpg123_cpu(bytes);
  double decoder_cpu = mpg123_seconds >= 0 ? mpg123_seconds * 60.0 / audio_seconds : -1;
  DecodeRun plugin_run = decode_alone(bytes);
  std::printf("   library, whole path:  %.3f CPU s/min\n", library_cpu);
  if (decoder_cpu >= 0) {
    std::printf("   mpg123 -t, same bytes: %.3f CPU s/min (%.0f s of audio)\n",
                decoder_cpu, audio_seconds);
  } else {
    std::printf("   mpg123 -t, same bytes: did not run (is mpg123 installed?)\n");
  }
  std::printf("   decoder alone (framer and libmpg123), same bytes: %.3f CPU s/min\n",
              plugin_run.audio_seconds > 0
                  ? plugin_run.cpu_seconds * 60.0 / plugin_run.audio_seconds
                  : 0.0);
  std::printf("   device alone, nothing playing: %.3f CPU s/min\n", idle_cpu);
  if (decoder_cpu > 0) {
    std::printf("   ratio: %.2f (goal: at most 1.5)\n", library_cpu / decoder_cpu);
  } else {
    std::printf("   ratio: no reference (goal: at most 1.5)\n");
  }

  // 2. First sample after BASS_StreamCreateURL returned.
  std::vector<double> first_sample;
  std::minstd_rand random(12345);
  for (int run = 0; run < 20; ++run) {
    // Start at a random point of the output's cycle: otherwise each run
    // begins just after the callback that ended the previous one.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
    HSTREAM stream = BASS_StreamCreateURL((base + "/live").c_str(), 0, 0,
                                          nullptr, nullptr);
    if (stream == 0) continue;
    Clock::time_point returned = Clock::now();
    probe.arm();
    BASS_ChannelPlay(stream, FALSE);
    Clock::time_point deadline = returned + std::chrono::seconds(2);
    Clock::time_point sounded{};
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(probe.mutex);
        if (!probe.armed) {
          sounded = probe.first_sound;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (sounded != Clock::time_point{}) {
      first_sample.push_back(milliseconds(sounded - returned));
    }
    BASS_StreamFree(stream);
  }
  std::vector<double> periods;
  {
    std::lock_guard lock(probe.mutex);
    periods = probe.periods_ms;
  }
  std::printf("2. First sample after BASS_StreamCreateURL returned (%zu runs)\n",
              first_sample.size());
  std::printf("   median %.1f ms, max %.1f ms (goal: within 50 ms)\n",
              median(first_sample), maximum(first_sample));
  std::printf("   output callback period: median %.1f ms (the longest a "
              "sample can wait for the device)\n",
              median(periods));

  // 3. BASS_StreamFree on a stalled server, and on an ended download.
  std::vector<double> stalled_free;
  std::vector<double> ended_free;
  for (int run = 0; run < 10; ++run) {
    HSTREAM stalled = BASS_StreamCreateURL((base + "/stalled").c_str(), 0, 0,
                                           nullptr, nullptr);
    HSTREAM file = BASS_StreamCreateURL((base + "/file").c_str(), 0, 0,
                                        nullptr, nullptr);
    BASS_ChannelPlay(stalled, FALSE);
    test::eventually(
        [&] { return BASS_StreamGetFilePosition(file, BASS_FILEPOS_CONNECTED) == 0; },
        std::chrono::seconds(2), std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Clock::time_point start = Clock::now();
    if (BASS_StreamFree(stalled)) {
      stalled_free.push_back(milliseconds(Clock::now() - start));
    }
    start = Clock::now();
    if (BASS_StreamFree(file)) {
      ended_free.push_back(milliseconds(Clock::now() - start));
    }
  }
  std::printf("3. BASS_StreamFree (%zu runs)\n", stalled_free.size());
  std::printf("   stalled server: median %.2f ms, max %.2f ms (goal: within 100 ms)\n",
              median(stalled_free), maximum(stalled_free));
  std::printf("   ended download: median %.2f ms, max %.2f ms\n",
              median(ended_free), maximum(ended_free));

  // 4. CPU per minute of a live stream in each of the other formats.
  std::printf("4. CPU per minute of a live stream per format (%d s played each)\n",
              seconds);
  for (const FormatStream& stream : format_streams) {
    std::optional<PlayedStream> played = play_for(base + stream.path, seconds);
    if (!played) {
      std::printf("   %s: does not open (%d)\n", stream.name, BASS_ErrorGetCode());
      continue;
    }
    double whole = played->cpu_per_minute;
    DecodeRun run = decode_alone(played->bytes);
    double alone = run.audio_seconds > 0 ? run.cpu_seconds * 60.0 / run.audio_seconds : 0;
    std::printf("   %s at %.0f kbit/s: library %.3f CPU s/min; decoder alone %.3f "
                "(%.0f s of audio); ratio %.2f\n",
                stream.name, static_cast<double>(stream.bytes_per_second) * 8 / 1000, whole,
                alone, run.audio_seconds, alone > 0 ? whole / alone : 0.0);
  }

  BASS_Free();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
