// SPDX-License-Identifier: GPL-3.0-or-later
// Title lag: when a player reports a new song's title, minus when that song
// is heard, through a private PulseAudio server (a null sink whose monitor
// is recorded) with its large buffer, for the library's text callback and,
// in the same run on the same station, for mpv --ao=pulse.
//
// Two stations, each looped live at its own rate after a burst (as icecast
// sends a new listener), each with three songs of about a second, a tone
// (520, 780, 1040 Hz) and a title of its own:
//   - Ogg: a chained Ogg Vorbis stream, a link a song;
//   - ICY: an MP3 stream with in-band titles, a metadata block right before
//     each song's first frame naming it (mpv prints "icy-title: " lines).
// Where each song is heard is read from the recording; when a title was
// reported is the recording's length at that moment (the library's
// callback, or the line mpv prints). The recorder's own delay (about
// 20 ms) makes both look equally early.
//
//   title_lag_bench [seconds]   each player plays that long on each station
//                               (default 20)
//   TITLE_LAG_DEBUG=1 title_lag_bench   also prints each report's lag
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bass.h"
#include "api/tolvera.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/paths.h"
#include "tolvera/testing/pulse_server.h"
#include "tolvera/testing/signal.h"

namespace {

namespace tt = tolvera::testing;

constexpr int kRate = tt::PulseServer::kRate;
constexpr const char* kTitles[] = {"First song", "Second song", "Third song"};
constexpr double kTones[] = {520, 780, 1040};
constexpr size_t kWindow = kRate / 100;  // places a change to 10 ms

struct Report {
  int song = -1;        // index into kTitles
  size_t recorded = 0;  // the recording's frames when it came
};

int song_of(const std::string& title) {
  for (int i = 0; i < 3; ++i) {
    if (title == kTitles[i]) return i;
  }
  return -1;
}

// Where, in the recording, each song begins to be heard.
struct Change {
  size_t frame;
  int song;
};
std::vector<Change> song_changes(std::span<const float> left) {
  std::vector<Change> changes;
  int current = -1;
  for (size_t at = 0; at + kWindow <= left.size(); at += kWindow) {
    std::span<const float> part = left.subspan(at, kWindow);
    int loudest = -1;
    double most = 0.01;  // a tone of amplitude 0.2 or more
    for (int i = 0; i < 3; ++i) {
      double power = tt::goertzel_power(part, kRate, kTones[i]);
      if (power > most) {
        most = power;
        loudest = i;
      }
    }
    if (loudest >= 0 && loudest != current) {
      changes.push_back({at, loudest});
      current = loudest;
    }
  }
  return changes;
}

struct Figures {
  size_t matched = 0;
  double median_ms = 0, mean_abs_ms = 0, max_abs_ms = 0;
};

// Each report against the nearest change into its song.
Figures lags(const std::vector<Report>& reports, size_t start, const std::vector<Change>& changes) {
  std::vector<double> lag_ms;
  for (const Report& report : reports) {
    if (report.song < 0 || report.recorded < start) continue;
    const double at = static_cast<double>(report.recorded - start);
    double best = 1e18;
    for (const Change& change : changes) {
      if (change.song != report.song) continue;
      const double lag = at - static_cast<double>(change.frame);
      if (std::abs(lag) < std::abs(best)) best = lag;
    }
    if (best < 1e17) lag_ms.push_back(best * 1000.0 / kRate);
    if (std::getenv("TITLE_LAG_DEBUG")) std::fprintf(stderr, "song %d at %.0f: %+.0f ms\n", report.song, at, best * 1000.0 / kRate);
  }
  Figures figures;
  figures.matched = lag_ms.size();
  if (lag_ms.empty()) return figures;
  std::vector<double> sorted = lag_ms;
  std::sort(sorted.begin(), sorted.end());
  figures.median_ms = sorted[sorted.size() / 2];
  for (double lag : lag_ms) {
    figures.mean_abs_ms += std::abs(lag) / static_cast<double>(lag_ms.size());
    figures.max_abs_ms = std::max(figures.max_abs_ms, std::abs(lag));
  }
  return figures;
}

struct CallbackLog {
  tt::PulseServer* pulse;
  std::mutex mutex;
  std::vector<Report> reports;

  static void proc(HSTREAM stream, void* user) {
    auto* log = static_cast<CallbackLog*>(user);
    const size_t recorded = log->pulse->recorded_frames();
    char title[64] = {};
    TOLVERA_ChannelGetText(stream, TOLVERA_TEXT_TITLE, title, sizeof title);
    std::lock_guard lock(log->mutex);
    log->reports.push_back({song_of(title), recorded});
  }
};

// Context switches so far of this process's thread with that name, or -1.
long thread_switches(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  long switches = -1;
  while (dirent* task = readdir(tasks)) {
    const std::string base = std::string("/proc/self/task/") + task->d_name;
    std::ifstream comm(base + "/comm");
    std::string comm_name;
    if (!std::getline(comm, comm_name) || comm_name != name) continue;
    std::ifstream status(base + "/status");
    switches = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        switches += std::atol(line.substr(line.find(':') + 1).c_str());
      }
    }
  }
  closedir(tasks);
  return switches;
}

// The notifier thread's wake-ups per second while the library played.
double notifier_wakeups = -1;

void wait_for_recording(const tt::PulseServer& pulse, size_t frames) {
  while (pulse.recorded_frames() < frames) pulse.wait_for_frames(frames);
}

// The library: its text callback.
std::vector<Report> run_library(tt::PulseServer& pulse, const std::string& url, int seconds,
                                size_t* start) {
  CallbackLog log{&pulse, {}, {}};
  if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) {
    std::fprintf(stderr, "BASS_Init: error %d\n", BASS_ErrorGetCode());
    return {};
  }
  *start = pulse.recorded_frames();
  HSTREAM stream = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  if (stream == 0 || !TOLVERA_ChannelSetTextProc(stream, &CallbackLog::proc, &log) ||
      !BASS_ChannelPlay(stream, FALSE)) {
    std::fprintf(stderr, "the stream did not play: error %d\n", BASS_ErrorGetCode());
  } else {
    // Counted from the first second on: the notifier thread starts with
    // the first callback and names itself only once it runs.
    wait_for_recording(pulse, *start + kRate);
    const long before = thread_switches("tolvera-text");
    wait_for_recording(pulse, *start + static_cast<size_t>(seconds) * kRate);
    const long after = thread_switches("tolvera-text");
    if (before >= 0 && after >= 0) {
      notifier_wakeups = static_cast<double>(after - before) / (seconds - 1);
    }
  }
  BASS_Free();
  return log.reports;
}

bool have_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string paths = path;
  for (size_t from = 0; from <= paths.size();) {
    size_t end = paths.find(':', from);
    if (end == std::string::npos) end = paths.size();
    std::string candidate = paths.substr(from, end - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    from = end + 1;
  }
  return false;
}

// mpv: the " Title: " line it prints under "File tags:" for each Ogg link,
// and the " icy-title: " one for each ICY title.
std::vector<Report> run_mpv(tt::PulseServer& pulse, const std::string& url, int seconds,
                            size_t* start) {
  std::vector<Report> reports;
  const std::string command = "mpv --no-config --no-video --ao=pulse --term-status-msg= "
                              "--end=" + std::to_string(seconds) + " '" + url + "' 2>&1";
  *start = pulse.recorded_frames();
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return reports;
  char line[512];
  while (std::fgets(line, sizeof line, output) != nullptr) {
    const size_t recorded = pulse.recorded_frames();
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (const char* prefix : {" Title: ", " icy-title: "}) {
      if (text.rfind(prefix, 0) == 0) reports.push_back({song_of(text.substr(std::strlen(prefix))), recorded});
    }
  }
  pclose(output);
  // Its last second played out.
  wait_for_recording(pulse, pulse.recorded_frames() + kRate);
  return reports;
}

void print_row(const char* program, const Figures& figures) {
  std::printf("%-24s %8zu %10.0f %12.0f %10.0f\n", program, figures.matched, figures.median_ms,
              figures.mean_abs_ms, figures.max_abs_ms);
}

// The ICY station: the songs fixture's three songs of 42 frames, each
// after a metadata block that names it, every block kSongBytes apart.
tt::Reply icy_station() {
  constexpr size_t kSongFrames = 42;
  const std::string fixture = tt::read_fixture("songs_520_780_1040_48k_64k.mp3");
  const std::vector<std::string_view> frames = tt::split_mpeg_frames(fixture);
  std::vector<std::string> songs(3);
  for (size_t frame = 0; frame < 3 * kSongFrames && frame < frames.size(); ++frame) {
    songs[frame / kSongFrames].append(frames[frame]);
  }
  const size_t song_bytes = songs[0].size();
  std::string body;
  for (int song = 0; song < 3; ++song) {
    // The block after the previous song's audio names this one: its title
    // takes effect at this song's first frame.
    const std::string text = std::string("StreamTitle='") + kTitles[song] + "';";
    const size_t units = (text.size() + 15) / 16;
    std::string block(1, static_cast<char>(units));
    block += text;
    block.resize(1 + units * 16, '\0');
    body += block;
    body += songs[static_cast<size_t>(song)];
  }
  // The body starts with a block, which the protocol puts only after
  // audio: the first metaint bytes are the last song's.
  const size_t last_song = body.size() - song_bytes;
  body = body.substr(last_song) + body.substr(0, last_song);
  const double seconds = 3.0 * kSongFrames * 1152 / 48000;
  tt::Reply reply = tt::Reply::ok(body);
  reply.headers = {"icy-metaint: " + std::to_string(song_bytes), "icy-name: Tolvera FM"};
  reply.loop = true;
  reply.framing = tt::Framing::Close;
  reply.bytes_per_second = static_cast<size_t>(static_cast<double>(body.size()) / seconds);
  reply.burst = 64 * 1024;
  return reply;
}

tt::Reply ogg_station() {
  const std::string chain = tt::read_fixture("chain_vorbis_tagged_3x1s.ogg");
  tt::Reply reply = tt::Reply::ok(chain);
  reply.loop = true;
  reply.framing = tt::Framing::Close;
  reply.bytes_per_second = chain.size() / 3;  // three seconds a loop
  reply.burst = 64 * 1024;                    // icecast's burst to a new listener
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  tt::PulseServer pulse;
  tt::LoopbackServer server;
  server.set("/station.ogg", ogg_station());
  server.set("/station.mp3", icy_station());
  const bool with_mpv = have_program("mpv");

  std::printf("Title lag: title reported minus its song heard, through PulseAudio, %d s each\n",
              seconds);
  std::printf("%-24s %8s %10s %12s %10s\n", "station, program", "titles", "median ms",
              "mean |ms|", "max |ms|");
  const std::pair<const char*, const char*> stations[] = {{"Ogg", "/station.ogg"},
                                                          {"ICY", "/station.mp3"}};
  for (const auto& [station, path] : stations) {
    const std::string url = server.url(path);
    size_t library_start = 0;
    const std::vector<Report> library = run_library(pulse, url, seconds, &library_start);
    const std::vector<float> library_left =
        tt::channel_of(pulse.samples_since(library_start), 2, 0);
    print_row((std::string(station) + ", tolvera").c_str(),
              lags(library, library_start, song_changes(library_left)));
    std::printf("  its text notifier thread: %.1f wake-ups/s (a title a second here)\n",
                notifier_wakeups);
    const std::string mpv_row = std::string(station) + ", mpv --ao=pulse";
    if (!with_mpv) {
      std::printf("%-24s skipped: mpv is not installed (tools/packages-test-bench.txt)\n",
                  mpv_row.c_str());
      continue;
    }
    size_t mpv_start = 0;
    const std::vector<Report> mpv = run_mpv(pulse, url, seconds, &mpv_start);
    const std::vector<float> mpv_left = tt::channel_of(pulse.samples_since(mpv_start), 2, 0);
    print_row(mpv_row.c_str(), lags(mpv, mpv_start, song_changes(mpv_left)));
  }
  return 0;
}
