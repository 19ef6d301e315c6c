// SPDX-License-Identifier: GPL-3.0-or-later
// How quickly the library's PulseAudio output is heard, on a private
// PulseAudio server with a null sink whose monitor is recorded all along
// (tolvera::testing::PulseServer), and a loopback server sending a tone as
// a live stream. The library picks its output as on a desktop:
// SDL_AUDIODRIVER empty, PULSE_SERVER naming the private server.
//
// Over N runs (median and max):
//   1. first sample: from BASS_ChannelPlay to the stream's first sample in
//      the monitor;
//   2. silence after free: from BASS_StreamFree to the monitor's last
//      sound;
//   3. volume: from BASS_ChannelSetAttribute (volume 1 to 0.25) to the
//      level's drop in the monitor.
// Each time is read off the recording: the recorded frame count when the
// call is made marks the call, and the sound's place after that mark gives
// the time. The stream's first frames are an MP3 decoder's lead-in, near
// silence: the tone's onset is found instead, and the lead-in's length (as
// the library decodes it, rendered offline into the capture sink) taken
// off.
//
// The recording's place relative to the sink's clock moves by up to one of
// the sink's blocks (20 ms here, the recorder's latency), and the server
// mixes a new stream, a removal or a volume change into audio it has
// rendered ahead but not yet played (a rewind): a figure may come out at
// or a little below zero. A reference taken in the same run shows what a
// minimal client gets on the same path: pacat at 10 ms latency, connected
// and waiting, playing a click the moment it is written to its input (for
// 1, behind a known lead-in of silence; for 3, from its first sample), and
// pacat killed while it plays (for 2). The library's share
// is its figure less the reference's median; the goals apply to the
// largest share.
//
// Start-up, over the same N runs: BASS_Init + BASS_Free with the server
// answering, beside a bare libpulse client connecting and disconnecting;
// and with no server (PULSE_SERVER naming a socket nobody listens on, so
// that SDL plays, through ALSA's null device), beside a bare SDL opening
// and closing its audio the same way.
//
// Wake-ups of the output's thread (libpulse's threaded-ml: its context
// switches, voluntary and not, per second) while a live stream plays, and
// during an outage of its station (refused connections, the stream
// reconnecting with its ring run dry and the server's buffer empty):
// the playing figure, taken in the same run, is the outage's reference.
//
// Usage: pulse_bench [runs, default 10]
#include <SDL.h>
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "api/testing.h"
#include "tolvera/testing/capture_output.h"
#include "tolvera/testing/eventually.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/process_usage.h"
#include "tolvera/testing/pulse_server.h"
#include "tolvera/testing/signal.h"

namespace {

namespace test = tolvera::testing;
using namespace std::chrono_literals;

constexpr int kRate = test::PulseServer::kRate;
constexpr float kThreshold = 0.02f;  // above this a sample is sound
constexpr const char* kFixture = "tone880_44k1_stereo_64k.mp3";
// The level of the fixture's tone (amplitude 0.5) at volume 1 and 0.25; a
// window whose peak is above the geometric mean of the two counts as loud.
constexpr float kLoudPeak = 0.25f;
constexpr size_t kLevelWindow = 64;  // frames: more than one period of 880 Hz
constexpr double kGoalFirstSampleMs = 50;
constexpr double kGoalSilenceMs = 100;
constexpr double kGoalVolumeMs = 100;

double frames_to_ms(size_t frames) { return 1000.0 * static_cast<double>(frames) / kRate; }

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// The louder channel of each frame of interleaved stereo.
std::vector<float> louder_channel(std::span<const float> stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1]));
  }
  return out;
}

// Frames from `from` to the first sound, or -1 if there is none.
double first_sound_ms(const test::PulseServer& pulse, size_t from) {
  std::vector<float> heard = louder_channel(pulse.samples_since(from));
  size_t at = test::first_sound(heard, kThreshold);
  return at < heard.size() ? frames_to_ms(at) : -1;
}

// Frames from `from` to the end of the last sound, or -1 if the recording
// does not end in silence.
double last_sound_ms(const test::PulseServer& pulse, size_t from) {
  std::vector<float> heard = louder_channel(pulse.samples_since(from));
  size_t end = heard.size();
  while (end > 0 && heard[end - 1] <= kThreshold) --end;
  if (heard.size() - end < static_cast<size_t>(kRate / 10)) return -1;
  return frames_to_ms(end);
}

// Time from `from` to the end of the last loud window, or -1 unless the
// recording is loud before `from` and ends quieter. The windows are
// counted from a whole number of them before `from`, so that one ends
// there: a change that the server applies at once, to audio the recorder
// has not yet taken, gives 0.
double level_drop_ms(const test::PulseServer& pulse, size_t from) {
  constexpr size_t kWindowsBefore = 8;
  if (from < kWindowsBefore * kLevelWindow) return -1;
  std::vector<float> heard =
      louder_channel(pulse.samples_since(from - kWindowsBefore * kLevelWindow));
  size_t windows = heard.size() / kLevelWindow;
  auto loud = [&](size_t w) {
    return test::peak(std::span<const float>(heard).subspan(w * kLevelWindow, kLevelWindow)) >
           kLoudPeak;
  };
  if (windows <= kWindowsBefore || !loud(0)) return -1;
  size_t last_loud = 0;
  for (size_t w = windows; w-- > 0;) {
    if (loud(w)) {
      last_loud = w;
      break;
    }
  }
  if ((windows - last_loud) * kLevelWindow < static_cast<size_t>(kRate / 10) ||
      test::first_sound(std::span<const float>(heard).subspan(last_loud * kLevelWindow),
                        kThreshold) == heard.size() - last_loud * kLevelWindow) {
    return -1;  // not quieter for long, or silent rather than quieter
  }
  return frames_to_ms((last_loud + 1) * kLevelWindow) -
         frames_to_ms(kWindowsBefore * kLevelWindow);
}

// A child process with stdin from `input` (a file, or a pipe's read end
// when input_fd >= 0) and its output discarded.
pid_t spawn(const std::vector<std::string>& arguments, int input_fd,
            const std::string& input = "") {
  pid_t child = fork();
  if (child == 0) {
    int in = input_fd >= 0 ? input_fd : ::open(input.c_str(), O_RDONLY);
    int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(127);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

void end(pid_t child, int signal_number = SIGTERM) {
  if (child <= 0) return;
  kill(child, signal_number);
  waitpid(child, nullptr, 0);
}

// 16-bit stereo PCM of a cosine of amplitude 0.5 (so the very first sample
// is sound).
std::string tone_pcm(double seconds, double frequency) {
  size_t frames = static_cast<size_t>(seconds * kRate);
  std::string bytes(frames * 4, '\0');
  for (size_t i = 0; i < frames; ++i) {
    auto value = static_cast<int16_t>(
        std::lround(0.5 * 32767 * std::cos(2 * M_PI * frequency * static_cast<double>(i) / kRate)));
    for (int channel = 0; channel < 2; ++channel) {
      bytes[i * 4 + channel * 2] = static_cast<char>(value & 0xff);
      bytes[i * 4 + channel * 2 + 1] = static_cast<char>((value >> 8) & 0xff);
    }
  }
  return bytes;
}

std::vector<std::string> pacat_arguments() {
  return {"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100",
          "--channels=2", "--latency-msec=10", "--stream-name=reference"};
}

bool wait_for_inputs(const test::PulseServer& pulse, int count) {
  return test::eventually([&] { return pulse.sink_input_count() == count; }, 3s, 10ms);
}

struct Figures {
  std::vector<double> first_sample, silence, volume;
};

// The reference: clicks through a pacat that is connected and waiting,
// and a pacat killed while it plays. A plain click sounds from its first
// sample (the reference for a change the server makes at once: volume);
// one behind kClickLeadIn of silence shows where a stream's first frame
// lands when the server mixes it into audio rendered ahead (first sample).
constexpr double kClickLeadInSeconds = 0.04;

Figures reference(const test::PulseServer& pulse, int runs, const std::string& directory) {
  Figures figures;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return figures;
  pid_t clicker = spawn(pacat_arguments(), pipe_fds[0]);
  close(pipe_fds[0]);
  if (!wait_for_inputs(pulse, 1)) std::fprintf(stderr, "pacat did not connect\n");
  std::this_thread::sleep_for(300ms);
  std::string click = tone_pcm(0.05, 1000);
  std::string late_click =
      std::string(static_cast<size_t>(kClickLeadInSeconds * kRate) * 4, '\0') + click;
  std::minstd_rand random(7);
  for (int run = 0; run < 2 * runs; ++run) {
    bool late = run % 2 == 1;
    const std::string& sound = late ? late_click : click;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    size_t from = pulse.recorded_frames();
    if (write(pipe_fds[1], sound.data(), sound.size()) != static_cast<ssize_t>(sound.size())) {
      break;
    }
    pulse.wait_for_frames(from + kRate / 2);
    double ms = first_sound_ms(pulse, from);
    if (ms < 0) continue;
    if (late) {
      figures.first_sample.push_back(ms - 1000 * kClickLeadInSeconds);
    } else {
      figures.volume.push_back(ms);
    }
  }
  close(pipe_fds[1]);
  end(clicker);
  wait_for_inputs(pulse, 0);

  std::string tone_file = directory + "/tone.raw";
  std::ofstream(tone_file, std::ios::binary) << tone_pcm(3.0, 1000);
  for (int run = 0; run < runs; ++run) {
    pid_t player = spawn(pacat_arguments(), -1, tone_file);
    if (!wait_for_inputs(pulse, 1)) std::fprintf(stderr, "pacat did not connect\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + run * 7 % 50));
    size_t from = pulse.recorded_frames();
    end(player, SIGKILL);
    pulse.wait_for_frames(from + kRate / 2);
    double ms = last_sound_ms(pulse, from);
    if (ms >= 0) figures.silence.push_back(ms);
    wait_for_inputs(pulse, 0);
  }
  return figures;
}

// The library's first frames of the live stream hold an MP3 decoder's
// lead-in before the tone sounds: how long, as the library itself decodes
// it (rendered offline into the capture sink).
double lead_in_ms(const std::string& url) {
  test::CaptureOutput capture(test::CaptureOutput::Options{.speed = 0});
  if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) return NAN;
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  double ms = NAN;
  HSTREAM stream = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  if (stream != 0 && BASS_ChannelPlay(stream, FALSE) &&
      tolvera::audio::testing::wait_until_decoded(kRate / 2, 5s) &&
      capture.pull(kRate / 2)) {
    std::vector<float> heard = louder_channel(capture.samples());
    size_t at = test::first_sound(heard, kThreshold);
    if (at < heard.size()) ms = frames_to_ms(at);
  }
  BASS_Free();
  return ms;
}

Figures library_runs(const test::PulseServer& pulse, int runs, const std::string& url) {
  Figures figures;
  std::minstd_rand random(2024);
  for (int run = 0; run < runs; ++run) {
    HSTREAM stream = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    if (stream == 0) {
      std::fprintf(stderr, "opening the stream failed: %d\n", BASS_ErrorGetCode());
      continue;
    }
    // Start at a random point of the sink's cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    size_t from = pulse.recorded_frames();
    BASS_ChannelPlay(stream, FALSE);
    // Long enough to catch a start that is late by seconds.
    pulse.wait_for_frames(from + kRate * 3);
    double ms = first_sound_ms(pulse, from);
    if (ms >= 0) {
      figures.first_sample.push_back(ms);
    } else {
      std::fprintf(stderr, "run %d: no sound within 3 s of BASS_ChannelPlay\n", run + 1);
    }

    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    from = pulse.recorded_frames();
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.25f);
    pulse.wait_for_frames(from + kRate / 2);
    ms = level_drop_ms(pulse, from);
    if (ms >= 0) {
      figures.volume.push_back(ms);
    } else {
      std::fprintf(stderr, "run %d: no drop from a loud level after the volume change\n",
                   run + 1);
    }

    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    from = pulse.recorded_frames();
    BASS_StreamFree(stream);
    pulse.wait_for_frames(from + kRate / 2);
    ms = last_sound_ms(pulse, from);
    if (ms >= 0) {
      figures.silence.push_back(ms);
    } else {
      std::fprintf(stderr, "run %d: no silence within 0.4 s of BASS_StreamFree\n", run + 1);
    }
    wait_for_inputs(pulse, 0);
  }
  return figures;
}

void print_row(const char* what, std::vector<double> library,
               const std::vector<double>& reference, double lead_in, double goal) {
  for (double& figure : library) figure -= lead_in;
  double share = median(library) - median(reference);
  double worst = maximum(library) - median(reference);
  const char* verdict = std::isnan(worst) ? "no figure" : worst <= goal ? "met" : "missed";
  std::printf("%-20s %7.1f %7.1f   %7.1f %7.1f   %7.1f %7.1f   max <= %3.0f: %-6s %zu/%zu\n",
              what, median(library), maximum(library), median(reference),
              maximum(reference), share, worst, goal, verdict, library.size(),
              reference.size());
}

}  // namespace

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// BASS_Init + BASS_Free, runs times; empty if an Init fails.
std::vector<double> init_free_runs(int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) return {};
    BASS_Free();
    times.push_back(elapsed_ms(start));
  }
  return times;
}

// A minimal libpulse client: connect until ready, disconnect.
std::vector<double> bare_pulse_runs(int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "bench");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_context_state_t state = pa_context_get_state(context);
    while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
      pa_mainloop_iterate(loop, 1, nullptr);
      state = pa_context_get_state(context);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    if (state == PA_CONTEXT_READY) times.push_back(elapsed_ms(start));
  }
  return times;
}

// A minimal SDL client: bring audio up, open and close the default device,
// bring audio down.
std::vector<double> bare_sdl_runs(int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return {};
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 2048;
    wanted.callback = [](void*, Uint8* stream, int length) { std::memset(stream, 0, length); };
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device != 0) SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (device == 0) return {};
    times.push_back(elapsed_ms(start));
  }
  return times;
}

void print_start_up_row(const char* name, const std::vector<double>& library,
                        const std::vector<double>& reference) {
  std::printf("%-28s %7.1f %7.1f   %7.1f %7.1f   (%zu/%zu runs)\n", name, median(library),
              maximum(library), median(reference), maximum(reference), library.size(),
              reference.size());
}

// Context switches so far, voluntary and not, of the process's threads
// whose name starts with prefix (from /proc/self/task).
uint64_t wakeups_of_threads_named(const std::string& prefix) {
  uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
      }
    }
  }
  return total;
}

double wakeups_per_second_over(std::chrono::seconds span) {
  uint64_t before = wakeups_of_threads_named("threaded-ml");
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(wakeups_of_threads_named("threaded-ml") - before) / seconds;
}

// Whether the monitor's last half second is silent.
bool monitor_silent(const test::PulseServer& pulse) {
  size_t recorded = pulse.recorded_frames();
  const size_t window = kRate / 2;
  if (recorded < window) return false;
  std::vector<float> heard = louder_channel(pulse.samples_since(recorded - window));
  return test::peak(heard) <= kThreshold;
}

struct Wakeups {
  double playing = NAN;
  double outage = NAN;
};

// With the library open on the server: one live stream from a station of
// its own, which then goes away.
Wakeups wakeup_figures(const test::PulseServer& pulse) {
  constexpr auto kSpan = std::chrono::seconds(6);
  Wakeups figures;
  auto station = std::make_unique<test::LoopbackServer>();
  test::Reply live = test::Reply::ok(test::read_fixture(kFixture));
  live.loop = true;
  live.framing = test::Framing::Close;
  live.bytes_per_second = 8000;
  live.burst = 64 * 1024;
  station->set("/live", live);
  HSTREAM stream = BASS_StreamCreateURL(station->url("/live").c_str(), 0, 0, nullptr, nullptr);
  if (stream == 0 || !BASS_ChannelPlay(stream, FALSE)) {
    std::fprintf(stderr, "wake-ups: the stream did not play: %d\n", BASS_ErrorGetCode());
    return figures;
  }
  if (!test::eventually([&] { return first_sound_ms(pulse, 0) >= 0; }, 5s)) {
    std::fprintf(stderr, "wake-ups: nothing heard\n");
  }
  std::this_thread::sleep_for(2s);  // past the start's burst
  figures.playing = wakeups_per_second_over(kSpan);
  station->stop();  // connections refused from now on
  if (!test::eventually([&] { return monitor_silent(pulse); }, 30s, 50ms)) {
    std::fprintf(stderr, "wake-ups: the stream never ran dry\n");
  } else {
    figures.outage = wakeups_per_second_over(kSpan);
  }
  BASS_StreamFree(stream);
  return figures;
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  if (runs <= 0) runs = 10;
  setenv("SDL_AUDIODRIVER", "", 1);

  test::LoopbackServer server;
  test::Reply live = test::Reply::ok(test::read_fixture(kFixture));
  live.loop = true;
  live.framing = test::Framing::Close;
  live.bytes_per_second = 8000;  // 64 kbit/s
  live.burst = 64 * 1024;
  server.set("/live", live);
  std::string url = server.url("/live");

  double lead_in = lead_in_ms(url);

  std::string directory = (std::filesystem::temp_directory_path() / "pulse_bench_XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Figures library, pacat;
  Wakeups wakeups;
  std::vector<double> init_with_server, bare_pulse, init_without_server, bare_sdl;
  {
    test::PulseServer pulse;  // sets PULSE_SERVER for this process
    init_with_server = init_free_runs(runs);
    bare_pulse = bare_pulse_runs(runs);
    pacat = reference(pulse, runs, directory);
    bool ready = BASS_Init(-1, kRate, 0, nullptr, nullptr);
    if (!ready) {
      std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
    } else if (test::threads_named("threaded-ml") == 0) {
      std::fprintf(stderr, "the library did not pick its PulseAudio output\n");
      ready = false;
    } else {
      BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
      library = library_runs(pulse, runs, url);
      wakeups = wakeup_figures(pulse);
    }
    BASS_Free();
    if (!ready) {
      std::filesystem::remove_all(directory);
      return 1;
    }
  }
  {
    // No server, and ALSA's null device behind SDL, as on an ALSA-only
    // machine with nothing to hear.
    std::string config = directory + "/asound.conf";
    std::ofstream(config) << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + directory + "/nobody.sock").c_str(), 1);
    init_without_server = init_free_runs(runs);
    bare_sdl = bare_sdl_runs(runs);
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_SERVER");
  }
  std::filesystem::remove_all(directory);

  std::printf("\nThrough PulseAudio (null sink, monitor recorded), %d runs, in ms\n", runs);
  std::printf("%-20s %15s   %15s   %15s   %-19s %s\n", "", "library", "reference",
              "library's share", "goal", "runs (library/reference)");
  std::printf("%-20s %7s %7s   %7s %7s   %7s %7s\n", "", "median", "max", "median", "max",
              "median", "max");
  print_row("first sample", library.first_sample, pacat.first_sample, lead_in,
            kGoalFirstSampleMs);
  print_row("silence after free", library.silence, pacat.silence, 0, kGoalSilenceMs);
  print_row("volume 1 -> 0.25", library.volume, pacat.volume, 0, kGoalVolumeMs);
  std::printf("First sample: where the stream's first frame lands, its onset less its\n"
              "  lead-in (the library's: %.1f ms of MP3 decoder delay; the reference's: a\n"
              "  click behind %.0f ms of silence written to a waiting pacat). Volume's\n"
              "  reference: a click from its first sample. Silence's: pacat killed while\n"
              "  playing. Below zero: mixed into audio the server had rendered ahead.\n",
              lead_in, 1000 * kClickLeadInSeconds);

  std::printf("\nWake-ups of the output's thread (threaded-ml), per second\n");
  std::printf("%-28s %7.1f\n", "playing (reference)", wakeups.playing);
  std::printf("%-28s %7.1f   goal <= playing: %s\n", "station outage, ring dry",
              wakeups.outage, wakeups.outage <= wakeups.playing ? "met" : "missed");

  std::printf("\nStart-up, %d runs, in ms\n", runs);
  std::printf("%-28s %15s   %15s\n", "", "library", "reference");
  std::printf("%-28s %7s %7s   %7s %7s\n", "", "median", "max", "median", "max");
  print_start_up_row("Init+Free, server answers", init_with_server, bare_pulse);
  print_start_up_row("Init+Free, no server (SDL)", init_without_server, bare_sdl);
  std::printf("References: a bare libpulse client connecting and disconnecting; a bare\n"
              "  SDL bringing its audio up, opening and closing the device, and down.\n");
  return 0;
}
