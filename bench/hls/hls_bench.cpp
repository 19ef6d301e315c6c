// SPDX-License-Identifier: GPL-3.0-or-later
// Measures HLS stations through the audio library, each figure beside a
// reference taken in the same run:
//   1. Time to first sound on a live HLS station (MPEG-TS segments of AAC,
//      a sliding window that moves on in real time): from
//      BASS_StreamCreateURL to the first non-zero sample at the output,
//      beside `ffplay -nodisp -autoexit` (SDL's disk driver) and mpv
//      (--ao=pcm), each from its exec to the first non-zero byte it writes
//      into a FIFO. A peer that is not installed is left out. The library
//      is measured from exec too: this program in a mode of its own plays
//      the station and, the moment its output renders the first non-zero
//      sample, sends the times of its steps through the FIFO (the clock is
//      CLOCK_MONOTONIC in both processes): exec to main (the dynamic
//      loader), BASS_Init, BASS_StreamCreateURL (the open), the first
//      decoded audio (TOLVERA_ChannelIsActive says playing), the first
//      non-zero sample rendered. Their medians make the breakdown below
//      the figures. BASS_Init here opens the benchmark's SDL device (the
//      dummy driver); what PulseAudio's connection and the SDL fallback
//      cost in the player is in bench/player/startup_bench.sh --parts.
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
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/testing.h"
#include "api/tolvera.h"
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

// When the steps of a first sound ended.
struct SoundSteps {
  Clock::time_point asked;    // BASS_StreamCreateURL was called
  Clock::time_point opened;   // it returned
  Clock::time_point decoded;  // the stream first had decoded audio
  Clock::time_point heard;    // the output rendered its first non-zero sample
};

// The library: BASS_StreamCreateURL to the first non-zero sample. The
// stream is freed only after the steps are handed to at_sound, so that
// nothing of freeing it counts.
std::optional<SoundSteps> ours_first_sound(
    const std::string& url, const std::function<void(const SoundSteps&)>& at_sound = {}) {
  probe.arm();
  const Clock::time_point start = Clock::now();
  HSTREAM handle = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  if (handle == 0) return std::nullopt;
  SoundSteps steps{start, Clock::now(), {}, {}};
  BASS_ChannelPlay(handle, FALSE);
  std::optional<Clock::time_point> heard;
  while (!(heard = probe.heard()) && Clock::now() - start < kSoundDeadline) {
    if (steps.decoded == Clock::time_point{} &&
        TOLVERA_ChannelIsActive(handle) == TOLVERA_ACTIVE_PLAYING) {
      steps.decoded = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (heard) {
    steps.heard = *heard;
    // Decoded audio is there by the time it is heard, whether or not a
    // look between them saw it.
    if (steps.decoded == Clock::time_point{} || steps.decoded > steps.heard) {
      steps.decoded = steps.heard;
    }
    if (at_sound) at_sound(steps);
  }
  BASS_StreamFree(handle);
  if (!heard) return std::nullopt;
  return steps;
}

long long nanoseconds_of(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// A peer player: its exec to the first non-zero byte it writes to the FIFO
// at fifo_path. With text, what came in that read and after it, up to the
// program's end or a newline, is kept there.
std::optional<double> peer_first_sound(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra_environment,
                                       const std::string& fifo_path,
                                       Clock::time_point* started = nullptr,
                                       std::string* text = nullptr) {
  unlink(fifo_path.c_str());
  if (mkfifo(fifo_path.c_str(), 0600) != 0) return std::nullopt;
  // Open for reading first, without waiting for a writer, so that the
  // player's open of the FIFO returns at once.
  const int fifo = open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK);
  std::vector<std::string> environment =
      test::environment_without({"SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY"});
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  const Clock::time_point start = Clock::now();
  if (started != nullptr) *started = start;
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
        if (text != nullptr) text->assign(buffer, static_cast<size_t>(got));
      }
    }
    // The rest of a line the program is still writing.
    while (result && text != nullptr && text->find('\n') == std::string::npos &&
           Clock::now() - start < kSoundDeadline) {
      pollfd waiting{fifo, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) break;
      const ssize_t got = read(fifo, buffer, sizeof buffer);
      if (got <= 0) break;
      text->append(buffer, static_cast<size_t>(got));
    }
  }
  test::end_process(pid, std::chrono::milliseconds(2000));
  if (fifo >= 0) close(fifo);
  unlink(fifo_path.c_str());
  return result;
}

// The library started afresh: plays url and, at its first sound, writes
// into the FIFO at fifo_path the line
//   main=NS init=NS open=NS decoded=NS sound=NS
// of the moments (CLOCK_MONOTONIC nanoseconds) main began, BASS_Init
// returned, and the steps of SoundSteps ended.
int sound_to(const std::string& fifo_path, const std::string& url) {
  const Clock::time_point entered = Clock::now();
  audio::testing::set_output_factory([] { return std::make_unique<tolvera::bench::ProbedOutput>(probe); });
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return 1;
  const Clock::time_point initialised = Clock::now();
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  bool written = false;
  std::optional<SoundSteps> heard = ours_first_sound(url, [&](const SoundSteps& steps) {
    char line[256];
    const int length = std::snprintf(
        line, sizeof line, "main=%lld init=%lld open=%lld decoded=%lld sound=%lld\n",
        nanoseconds_of(entered), nanoseconds_of(initialised), nanoseconds_of(steps.opened),
        nanoseconds_of(steps.decoded), nanoseconds_of(steps.heard));
    const int fifo = open(fifo_path.c_str(), O_WRONLY);
    written = fifo >= 0 && length > 0 && write(fifo, line, static_cast<size_t>(length)) == length;
    if (fifo >= 0) close(fifo);
  });
  BASS_Free();
  return heard && written ? 0 : 1;
}

// One exec of the library's own mode: the steps from exec, in
// milliseconds, as sound_to reported them; "sound" is the figure.
struct ExecSteps {
  double main = 0, init = 0, open = 0, decoded = 0, sound = 0;
};

// The library from exec: its steps, placed on this process's clock.
std::optional<ExecSteps> ours_from_exec(const std::string& self, const std::string& fifo,
                                        const std::string& url) {
  Clock::time_point start;
  std::string line;
  if (!peer_first_sound({self, "--sound-to", fifo, url}, {"SDL_AUDIODRIVER=dummy"}, fifo, &start,
                        &line)) {
    return std::nullopt;
  }
  std::istringstream fields(line);
  std::string field;
  ExecSteps steps;
  int found = 0;
  const double origin = static_cast<double>(nanoseconds_of(start));
  while (fields >> field) {
    const size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = field.substr(0, equals);
    const double at = (std::stod(field.substr(equals + 1)) - origin) / 1e6;
    for (auto [known, slot] : {std::pair{"main", &steps.main}, std::pair{"init", &steps.init},
                               std::pair{"open", &steps.open},
                               std::pair{"decoded", &steps.decoded},
                               std::pair{"sound", &steps.sound}}) {
      if (name == known) {
        *slot = at;
        ++found;
      }
    }
  }
  if (found != 5) return std::nullopt;
  return steps;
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
  std::vector<ExecSteps> exec_steps;
  for (int run = 0; run < runs; ++run) {  // in turns, so a slow stretch falls on all
    std::optional<SoundSteps> in_process = ours_first_sound(url);
    ours.push_back(in_process
                       ? std::optional<double>(milliseconds(in_process->heard - in_process->asked))
                       : std::nullopt);
    std::optional<ExecSteps> from_exec = ours_from_exec(self_path, fifo, url);
    ours_exec.push_back(from_exec ? std::optional<double>(from_exec->sound) : std::nullopt);
    if (from_exec) exec_steps.push_back(*from_exec);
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
  if (!exec_steps.empty()) {
    // Each step's median on its own, so they need not add up to the total.
    auto step = [&](double ExecSteps::*end, double ExecSteps::*begin) {
      std::vector<double> taken;
      for (const ExecSteps& steps : exec_steps) {
        taken.push_back(begin ? steps.*end - steps.*begin : steps.*end);
      }
      return median(taken);
    };
    std::printf("      exec to main (loading)        %7.1f ms\n", step(&ExecSteps::main, nullptr));
    std::printf("      BASS_Init                     %7.1f ms\n",
                step(&ExecSteps::init, &ExecSteps::main));
    std::printf("      the open (StreamCreateURL)    %7.1f ms\n",
                step(&ExecSteps::open, &ExecSteps::init));
    std::printf("      to the first decoded audio    %7.1f ms\n",
                step(&ExecSteps::decoded, &ExecSteps::open));
    std::printf("      to the first sample written   %7.1f ms\n",
                step(&ExecSteps::sound, &ExecSteps::decoded));
  }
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
