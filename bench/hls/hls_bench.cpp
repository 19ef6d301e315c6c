// Measures HLS stations through the audio library, each figure beside a
// reference taken in the same run:
//   1. Time to first sound on a live HLS station (MPEG-TS segments of AAC,
//      a sliding window that moves on in real time): from
//      BASS_StreamCreateURL to the first non-zero sample at the output,
//      beside `ffplay -nodisp -autoexit` (SDL's disk driver) and mpv
//      (--ao=pcm), each from its exec to the first non-zero byte it writes
//      into a FIFO. A peer that is not installed is left out. The library
//      is measured the same way too, from this program's exec in a mode of
//      its own to the byte it writes at its first sound.
//   2. CPU seconds per minute of that live HLS station played through the
//      whole library to SDL's dummy driver, beside the same AAC frames
//      over icecast2 (ffmpeg copies them out of the same TS segments into
//      ADTS), played the same way.
// Usage: hls_bench [seconds of playback for 2, default 30] [runs of 1, default 5]
//        hls_bench --sound-to FIFO URL   (the library's run of 1 from exec)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/testing.h"
#include "bass.h"
#include "output/sink.h"
#include "support/sound_probe.h"
#include "tolvera/testing/child_process.h"
#include "tolvera/testing/hls_station.h"
#include "tolvera/testing/icecast_server.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace audio = tolvera::audio;
namespace test = tolvera::testing;

// The fixture set's three whole segments, and how long each plays (its
// playlist's EXTINF): the station appends one each time one has played.
constexpr const char* kSet = test::kTsAac44k1;
constexpr double kSegmentSeconds[3] = {1.021678, 0.998456, 0.998467};
constexpr size_t kWindow = 6;
// How long a player gets to make a sound before its run counts as failed.
constexpr auto kSoundDeadline = std::chrono::seconds(20);

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

tolvera::bench::SoundProbe probe;

// The live station, in a child process so that its CPU is not ours: a
// window of kWindow segments, one more appended each time one has played.
pid_t start_live_station(uint16_t* port_out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    test::LoopbackServer server;
    test::HlsStation station(server, "/live/index.m3u8");
    station.set_window(kWindow);
    int next = 0;
    for (size_t listed = 0; listed < kWindow; ++listed, next = (next + 1) % 3) {
      station.append({kSet, next});
    }
    uint16_t port = server.port();
    if (write(pipe_fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(pipe_fds[1]);
    Clock::time_point due = Clock::now();
    for (;;) {  // until the bench kills it
      due += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(kSegmentSeconds[next]));
      std::this_thread::sleep_until(due);
      station.append({kSet, next});
      next = (next + 1) % 3;
    }
  }
  close(pipe_fds[1]);
  if (read(pipe_fds[0], port_out, sizeof *port_out) != sizeof *port_out) {
    std::fprintf(stderr, "the HLS station did not start\n");
    std::exit(1);
  }
  close(pipe_fds[0]);
  return child;
}

std::string temporary_path(const std::string& name) {
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory != nullptr ? directory : "/tmp") + "/hls_bench_" +
         std::to_string(getpid()) + "_" + name;
}

// The library: BASS_StreamCreateURL to the first non-zero sample.
std::optional<double> ours_first_sound(const std::string& url) {
  probe.arm();
  const Clock::time_point start = Clock::now();
  HSTREAM handle = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  if (handle == 0) return std::nullopt;
  BASS_ChannelPlay(handle, FALSE);
  std::optional<Clock::time_point> heard;
  while (!(heard = probe.heard()) && Clock::now() - start < kSoundDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  BASS_StreamFree(handle);
  if (!heard) return std::nullopt;
  return milliseconds(*heard - start);
}

// A peer player: its exec to the first non-zero byte it writes to the FIFO
// at fifo_path.
std::optional<double> peer_first_sound(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra_environment,
                                       const std::string& fifo_path) {
  unlink(fifo_path.c_str());
  if (mkfifo(fifo_path.c_str(), 0600) != 0) return std::nullopt;
  // Open for reading first, without waiting for a writer, so that the
  // player's open of the FIFO returns at once.
  const int fifo = open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK);
  std::vector<std::string> environment =
      test::environment_without({"SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY"});
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  const Clock::time_point start = Clock::now();
  int error = 0;
  const pid_t pid = test::spawn_process(arguments, environment, "/dev/null", "/dev/null", &error);
  std::optional<double> result;
  if (pid > 0 && fifo >= 0) {
    char buffer[65536];
    while (!result && Clock::now() - start < kSoundDeadline && !test::process_ended(pid)) {
      pollfd waiting{fifo, POLLIN, 0};
      poll(&waiting, 1, 5);
      const ssize_t got = read(fifo, buffer, sizeof buffer);
      if (got <= 0) continue;
      if (std::any_of(buffer, buffer + got, [](char byte) { return byte != 0; })) {
        result = milliseconds(Clock::now() - start);
      }
    }
  }
  test::end_process(pid, std::chrono::milliseconds(2000));
  if (fifo >= 0) close(fifo);
  unlink(fifo_path.c_str());
  return result;
}

// The library started afresh: plays url and, at its first sound, writes a
// byte into the FIFO at fifo_path.
int sound_to(const std::string& fifo_path, const std::string& url) {
  audio::testing::set_output_factory([] { return std::make_unique<tolvera::bench::ProbedOutput>(probe); });
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return 1;
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  std::optional<double> heard = ours_first_sound(url);
  BASS_Free();
  if (!heard) return 1;
  const int fifo = open(fifo_path.c_str(), O_WRONLY);
  const char sound = 1;
  const bool written = fifo >= 0 && write(fifo, &sound, 1) == 1;
  if (fifo >= 0) close(fifo);
  return written ? 0 : 1;
}

bool installed(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

void print_first_sound(const char* who, const std::vector<std::optional<double>>& runs) {
  std::vector<double> heard;
  for (const std::optional<double>& run : runs) {
    if (run) heard.push_back(*run);
  }
  if (heard.empty()) {
    std::printf("   %-34s no sound within %lld s\n", who,
                static_cast<long long>(kSoundDeadline.count()));
    return;
  }
  std::printf("   %-34s median %7.1f ms  (min %.1f, max %.1f; %zu of %zu runs)\n", who,
              median(heard), *std::min_element(heard.begin(), heard.end()),
              *std::max_element(heard.begin(), heard.end()), heard.size(), runs.size());
}

// CPU seconds per minute of this process while the stream plays `seconds`.
std::optional<double> cpu_per_minute(const std::string& url, int seconds) {
  const double before = tolvera::bench::self_cpu();
  HSTREAM handle = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  if (handle == 0) return std::nullopt;
  BASS_ChannelPlay(handle, FALSE);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the span measured
  const bool still_playing = BASS_StreamGetFilePosition(handle, BASS_FILEPOS_CONNECTED) != 0;
  BASS_StreamFree(handle);
  if (!still_playing) return std::nullopt;
  return (tolvera::bench::self_cpu() - before) * 60.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (argc == 4 && std::string(argv[1]) == "--sound-to") return sound_to(argv[2], argv[3]);
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (seconds <= 0) seconds = 30;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs <= 0) runs = 5;
  signal(SIGPIPE, SIG_IGN);

  uint16_t port = 0;
  const pid_t station = start_live_station(&port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live/index.m3u8";

  audio::testing::set_output_factory([] { return std::make_unique<tolvera::bench::ProbedOutput>(probe); });
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);

  std::printf("1. Time to first sound on a live HLS station (TS segments of AAC, %d runs each)\n",
              runs);
  const std::string fifo = temporary_path("sound.fifo");
  const bool have_ffplay = installed("ffplay");
  const bool have_mpv = installed("mpv");
  const std::string self = "/proc/self/exe";
  char self_path[4096] = {};
  if (readlink(self.c_str(), self_path, sizeof self_path - 1) <= 0) return 1;
  std::vector<std::optional<double>> ours, ours_exec, ffplay, mpv;
  for (int run = 0; run < runs; ++run) {  // in turns, so a slow stretch falls on all
    ours.push_back(ours_first_sound(url));
    ours_exec.push_back(peer_first_sound({self_path, "--sound-to", fifo, url},
                                         {"SDL_AUDIODRIVER=dummy"}, fifo));
    if (have_ffplay) {
      ffplay.push_back(peer_first_sound(
          {"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", url},
          {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo}, fifo));
    }
    if (have_mpv) {
      mpv.push_back(peer_first_sound({"mpv", "--no-config", "--really-quiet", "--no-video",
                                      "--ao=pcm", "--ao-pcm-waveheader=no",
                                      "--ao-pcm-file=" + fifo, url},
                                     {}, fifo));
    }
  }
  print_first_sound("library (open to first sample):", ours);
  print_first_sound("library (exec to first sample):", ours_exec);
  if (have_ffplay) {
    print_first_sound("ffplay -nodisp (exec to first byte):", ffplay);
  } else {
    std::printf("   ffplay: not installed, left out\n");
  }
  if (have_mpv) {
    print_first_sound("mpv --ao=pcm (exec to first byte):", mpv);
  } else {
    std::printf("   mpv: not installed, left out\n");
  }

  std::printf("2. CPU per minute of AAC, HLS beside icecast2 (%d s played each)\n", seconds);
  std::optional<double> hls_cpu = cpu_per_minute(url, seconds);
  // The same AAC frames for icecast: the three segments one after another,
  // which ffmpeg's source copies into ADTS.
  const std::string joined = temporary_path("joined.ts");
  {
    std::ofstream out(joined, std::ios::binary);
    for (int index = 0; index < 3; ++index) out << test::hls_segment(kSet, index);
  }
  std::optional<double> icecast_cpu;
  try {
    test::IcecastServer::Options options;
    options.mount = "/live.aac";
    options.ffmpeg = test::IcecastServer::FfmpegSource{joined, "adts", "audio/aac"};
    test::IcecastServer icecast(options);
    icecast_cpu = cpu_per_minute(icecast.url(), seconds);
  } catch (const std::exception& failure) {
    std::printf("   icecast2 did not start: %s\n", failure.what());
  }
  unlink(joined.c_str());
  if (hls_cpu) {
    std::printf("   library, HLS (TS segments):   %.3f CPU s/min\n", *hls_cpu);
  } else {
    std::printf("   library, HLS: did not play (error %d)\n", BASS_ErrorGetCode());
  }
  if (icecast_cpu) std::printf("   library, icecast2 (ADTS):     %.3f CPU s/min\n", *icecast_cpu);

  BASS_Free();
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  return hls_cpu ? 0 : 1;
}
