// SPDX-License-Identifier: GPL-3.0-or-later
// What keeping a live stream's download buffer bounded costs, two ways:
// libcurl's write callback waiting for room (what HttpInput does), beside
// pausing the transfer while the buffer is full (CURL_WRITEFUNC_PAUSE,
// resumed by the reader through curl_multi_wakeup, with
// CURLOPT_LOW_SPEED_LIMIT/TIME noticing a station that stops sending).
//
// A loopback station sends 128 kbit/s of bytes (16000 B/s, after a burst
// that fills the buffer), a reader takes 4096 B every 256 ms, as the decode
// thread does, from a DownloadBuffer of the capacity a stream gives such a
// station (25152 B, 1.57 s of it), full all along, as a live stream keeps
// it. The rows:
//   wait for room          a bare multi loop whose write callback waits in
//                          DownloadBuffer::write(); its own timer notices a
//                          stall
//   pause                  the same loop pausing when a block does not fit
//                          and resumed by the reader once it does
//   ... , batched          either, with SO_RCVLOWAT at one second of the
//                          stream, as HttpInput asks for on a live stream
//   HttpInput              the library's own input, batched
// For each: the transfer thread's CPU per minute and wake-ups per second
// (context switches, from /proc), the body's deliveries per second (write
// callbacks, or the download callback for HttpInput), and the buffer's
// fill at the reader's reads, over the run. Then, in a second run of each,
// the station goes silent with the connection open: how long after the
// last byte arrived the transfer ends, beside the network timeout (5 s).
//   build/bench/download/full_buffer_bench [seconds, default 20]
#include <curl/curl.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "input/download_buffer.h"
#include "input/http/http_input.h"
#include "support/thread_name.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/random_bytes.h"

namespace {

namespace audio = tolvera::audio;
namespace test = tolvera::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBytesPerSecond = 16000;  // 128 kbit/s
// What a stream gives a 128 kbit/s station: five seconds of it, at most
// 48 KiB, less the 1.5 s that playback keeps decoded ahead (stream.cpp).
constexpr size_t kCapacity = 48 * 1024 - kBytesPerSecond * 3 / 2;
constexpr size_t kReadBytes = 4096;
constexpr auto kReadEvery = std::chrono::microseconds(kReadBytes * 1'000'000 / kBytesPerSecond);
constexpr auto kTimeout = 5s;
constexpr auto kSettle = 3s;
// The burst that a station sends a new listener: more than the buffer
// holds, so that it is full from the start.
constexpr size_t kBurst = 2 * kCapacity;

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// CPU time (ns on CPU, from schedstat) and context switches of the
// process's threads named exactly `name`.
struct ThreadUsage {
  double cpu_seconds = 0;
  uint64_t switches = 0;
};

ThreadUsage usage_of_threads_named(const std::string& name) {
  ThreadUsage usage;
  const std::string base = "/proc/self/task/";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(base.c_str()), closedir);
  if (!dir) return usage;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = base + entry->d_name + "/";
    std::string comm;
    std::getline(std::ifstream(task + "comm"), comm);
    if (comm != name) continue;
    uint64_t on_cpu_ns = 0;
    std::ifstream(task + "schedstat") >> on_cpu_ns;
    usage.cpu_seconds += static_cast<double>(on_cpu_ns) / 1e9;
    std::ifstream status(task + "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        usage.switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
      }
    }
  }
  return usage;
}

enum class Way { WaitForRoom, Pause, Library };
// How often the kernel wakes the transfer: for every packet, or once a
// second of the stream is waiting (SO_RCVLOWAT).
enum class Batching { EveryPacket, OneSecond };

struct Row {
  const char* name;
  Way way;
  Batching batching;
};

// What one run found.
struct Figures {
  double cpu_ms_per_minute = 0;
  double wakeups_per_second = 0;
  double deliveries_per_second = 0;
  double mean_fill_seconds = 0;
  double least_fill_seconds = 0;
  size_t late_reads = 0;  // reads that waited for data
  double ended_after_last_byte = -1;  // seconds, in a silence run
};

// The state a run shares between its transfer and its reader.
struct Run {
  explicit Run(Batching how) : batching(how) {}
  const Batching batching;
  std::shared_ptr<audio::DownloadBuffer> buffer =
      std::make_shared<audio::DownloadBuffer>(kCapacity);
  std::atomic<uint64_t> deliveries{0};
  std::atomic<int64_t> last_byte_ns{0};
  std::atomic<int64_t> ended_ns{0};
  std::atomic<bool> ended{false};
  // The pausing way's: a block was refused; its size; the reader asks for
  // the transfer to go on.
  std::atomic<bool> paused{false};
  std::atomic<size_t> refused{0};
  std::atomic<bool> resume{false};
  CURLM* multi = nullptr;

  void note_delivery() {
    deliveries.fetch_add(1);
    last_byte_ns.store(Clock::now().time_since_epoch().count());
  }
  void note_end() {
    ended_ns.store(Clock::now().time_since_epoch().count());
    ended.store(true);
  }
};

// --- the bare multi loop, either way ------------------------------------

size_t write_waiting(char* data, size_t size, size_t count, void* user) {
  Run& run = *static_cast<Run*>(user);
  const size_t bytes = size * count;
  if (run.buffer->write(reinterpret_cast<unsigned char*>(data), bytes) !=
      audio::WriteResult::Written) {
    return 0;
  }
  run.note_delivery();
  return bytes;
}

size_t write_pausing(char* data, size_t size, size_t count, void* user) {
  Run& run = *static_cast<Run*>(user);
  const size_t bytes = size * count;
  if (run.buffer->cancelled()) return 0;
  if (run.buffer->capacity() - run.buffer->fill() < bytes) {
    run.refused.store(bytes);
    run.paused.store(true);
    return CURL_WRITEFUNC_PAUSE;
  }
  run.buffer->write(reinterpret_cast<unsigned char*>(data), bytes);
  run.note_delivery();
  return bytes;
}

int batch_socket(void*, curl_socket_t socket, curlsocktype) {
  int low_water = static_cast<int>(kBytesPerSecond);
  setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
  return CURL_SOCKOPT_OK;
}

void bare_loop(Run& run, Way way, const std::string& url) {
  audio::name_this_thread("bench-transfer");
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, way == Way::Pause ? write_pausing : write_waiting);
  if (run.batching == Batching::OneSecond) curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, batch_socket);
  if (way == Way::Pause) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::chrono::seconds(kTimeout).count()));
  }
  curl_multi_add_handle(run.multi, easy);
  Clock::time_point last_activity = Clock::now();
  uint64_t deliveries_seen = 0;
  for (;;) {
    int running = 0;
    curl_multi_perform(run.multi, &running);
    int queued = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(run.multi, &queued)) {
      if (message->msg == CURLMSG_DONE) done = true;
    }
    if (done || running == 0 || run.buffer->cancelled()) break;
    int wait_ms = static_cast<int>(std::chrono::milliseconds(kTimeout).count());
    if (way == Way::WaitForRoom) {
      // The own stall timer: the network timeout since the last byte, not
      // counting the time the callback waited for room.
      if (run.deliveries.load() != deliveries_seen) {
        deliveries_seen = run.deliveries.load();
        last_activity = Clock::now();
      }
      const auto left = kTimeout - (Clock::now() - last_activity);
      if (left <= 0s) break;
      wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    curl_multi_poll(run.multi, nullptr, 0, wait_ms, nullptr);
    if (run.resume.exchange(false)) {
      run.paused.store(false);
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }
  run.note_end();
  run.buffer->finish(BASS_ERROR_TIMEOUT);
  curl_multi_remove_handle(run.multi, easy);
  curl_easy_cleanup(easy);
}

// --- the library's input --------------------------------------------------

void library_delivery(const void* data, DWORD length, void* user) {
  if (data != nullptr && length > 0) static_cast<Run*>(user)->note_delivery();
}

// --- a run ------------------------------------------------------------------

// Plays the station to the reader for `span` after settling (or, with
// silence, until the transfer ends) and measures.
Figures run_row(const Row& row, Clock::duration span, bool silence) {
  test::LoopbackServer server;
  test::Reply reply = test::Reply::ok(test::random_bytes(1 << 20, 7));
  reply.framing = test::Framing::Close;
  reply.loop = true;
  reply.burst = kBurst;
  reply.bytes_per_second = kBytesPerSecond;
  if (silence) {
    // Quiet after the burst and a few seconds, the connection kept open.
    reply.stall_after = kBurst + kBytesPerSecond * 4;
    reply.stall_for = 0ms;
  }
  server.set("/live", reply);
  const std::string url = server.url("/live");

  Run run(row.batching);
  std::thread transfer;
  std::shared_ptr<audio::HttpInput> input;
  if (row.way == Way::Library) {
    audio::DownloadRequest request;
    request.url = url;
    request.proc = library_delivery;
    request.user = &run;
    request.on_finished = [&run] { run.note_end(); };
    int error = 0;
    input = audio::HttpInput::start(std::move(request), run.buffer, &error);
    if (!input) {
      std::fprintf(stderr, "HttpInput did not start: %d\n", error);
      std::exit(1);
    }
    input->wait_for_headers(Clock::now() + kTimeout);
    if (row.batching == Batching::OneSecond) input->set_read_batch(kBytesPerSecond);
  } else {
    run.multi = curl_multi_init();
    transfer = std::thread([&] { bare_loop(run, row.way, url); });
  }
  const std::string thread_name = row.way == Way::Library ? "tolvera-net" : "bench-transfer";

  // The reader, on this thread.
  std::vector<unsigned char> piece(kReadBytes);
  Clock::time_point next = Clock::now();
  const Clock::time_point measure_from = next + kSettle;
  const Clock::time_point until = measure_from + span;
  bool measuring = false;
  ThreadUsage before{};
  uint64_t deliveries_before = 0;
  double fill_sum = 0;
  size_t fill_count = 0;
  double least_fill = 1e9;
  size_t late_reads = 0;
  while (silence ? !run.ended.load() : Clock::now() < until) {
    next += kReadEvery;
    std::this_thread::sleep_until(next);
    if (!measuring && Clock::now() >= measure_from && !silence) {
      measuring = true;
      before = usage_of_threads_named(thread_name);
      deliveries_before = run.deliveries.load();
    }
    const double fill = static_cast<double>(run.buffer->fill()) / kBytesPerSecond;
    if (measuring) {
      fill_sum += fill;
      ++fill_count;
      least_fill = std::min(least_fill, fill);
    }
    const Clock::time_point asked = Clock::now();
    if (run.buffer->fill() == 0 && run.ended.load()) break;
    size_t got = run.buffer->read_wait(piece.data(), piece.size(), audio::WakeWriter::Later);
    run.buffer->wake_writer();
    if (got == 0) break;
    if (measuring && Clock::now() - asked > 20ms) ++late_reads;
    if (run.paused.load() && run.buffer->capacity() - run.buffer->fill() >= run.refused.load() &&
        !run.resume.exchange(true)) {
      curl_multi_wakeup(run.multi);
    }
  }
  Figures figures;
  if (!silence) {
    const ThreadUsage after = usage_of_threads_named(thread_name);
    const double measured = seconds(span);
    figures.cpu_ms_per_minute = (after.cpu_seconds - before.cpu_seconds) * 1000 * 60 / measured;
    figures.wakeups_per_second = static_cast<double>(after.switches - before.switches) / measured;
    figures.deliveries_per_second =
        static_cast<double>(run.deliveries.load() - deliveries_before) / measured;
    figures.mean_fill_seconds = fill_count ? fill_sum / static_cast<double>(fill_count) : 0;
    figures.least_fill_seconds = fill_count ? least_fill : 0;
    figures.late_reads = late_reads;
  } else {
    figures.ended_after_last_byte =
        static_cast<double>(run.ended_ns.load() - run.last_byte_ns.load()) / 1e9;
  }
  run.buffer->cancel();
  if (input) {
    input->cancel();
    input->join();
  }
  if (transfer.joinable()) {
    curl_multi_wakeup(run.multi);
    transfer.join();
    curl_multi_cleanup(run.multi);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const long span_seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
  if (span_seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const Row rows[] = {
      {"wait for room", Way::WaitForRoom, Batching::EveryPacket},
      {"pause", Way::Pause, Batching::EveryPacket},
      {"wait for room, batched", Way::WaitForRoom, Batching::OneSecond},
      {"pause, batched", Way::Pause, Batching::OneSecond},
      {"HttpInput (batched)", Way::Library, Batching::OneSecond},
  };
  std::printf("A 128 kbit/s station into a full %zu B buffer (%.2f s), %ld s per row after %lld s\n",
              kCapacity, static_cast<double>(kCapacity) / kBytesPerSecond, span_seconds,
              static_cast<long long>(kSettle.count()));
  std::printf("%-24s %10s %10s %12s %10s %10s %6s %14s\n", "", "CPU ms/min", "wake-ups/s",
              "deliveries/s", "fill mean", "fill least", "late", "silence: ended");
  for (const Row& row : rows) {
    const Figures steady = run_row(row, std::chrono::seconds(span_seconds), false);
    const Figures quiet = run_row(row, 0s, true);
    std::printf("%-24s %10.1f %10.1f %12.1f %9.2fs %9.2fs %6zu %6.1f s after\n", row.name,
                steady.cpu_ms_per_minute, steady.wakeups_per_second, steady.deliveries_per_second,
                steady.mean_fill_seconds, steady.least_fill_seconds, steady.late_reads,
                quiet.ended_after_last_byte);
    std::fflush(stdout);
  }
  std::printf("(silence: from the last byte delivered to the transfer's end; the network "
              "timeout is %lld s)\n",
              static_cast<long long>(kTimeout.count()));
  curl_global_cleanup();
  return 0;
}
