// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/housekeeper.h"

#include "api/text_notifier.h"
#include "support/thread_name.h"

namespace tolvera::audio {

void Housekeeper::start() {
  // If the thread cannot be created, the exception leaves the flag unset, so a later call tries
  // again.
  std::call_once(started_, [this] { thread_ = std::thread([this] { run(); }); });
}

void Housekeeper::wake() {
  signal_.fetch_add(1);
  signal_.notify_one();
}

void Housekeeper::finish_off(const Streams& streams) {
  if (!inside_download_callback()) {
    for (const auto& stream : streams) stream->join();
    return;
  }
  // Retired before the wake, so that the pass it sets off finds them.
  registry_.retire(streams);
  wake();
}

void Housekeeper::join_retired() {
  for (auto& stream : registry_.take_retired(Registry::Which::All)) stream->join();
}

void Housekeeper::run() {
  name_this_thread("tolvera-house");
  for (;;) {
    // Read before any work: a wake during the pass moves the counter, say from 5 to 6, so wait(5)
    // returns at once and another pass runs.
    uint32_t seen = signal_.load();
    std::shared_ptr<Output> output = registry_.output();
    std::vector<std::shared_ptr<MixerInput>> ended;
    if (output) ended = output->take_ended();
    // Dropped before the joins and the sleep, so that this thread does not keep a closed output
    // alive.
    output.reset();
    Streams played_out = registry_.take_played_out(ended);
    ended.clear();
    for (auto& stream : played_out) {
      stream->mark_freed();
      text_notifier().forget(stream->handle());
      stream->cancel();
    }
    registry_.retire(played_out);
    played_out.clear();
    // Their threads have done their last work: joining only waits for them
    // to return.
    for (auto& stream : registry_.take_retired(Registry::Which::Finished)) stream->join();
    signal_.wait(seen);
  }
}

Housekeeper& housekeeper() {
  // Destroying a std::thread that is still joinable would call std::terminate at exit.
  static Housekeeper* instance = new Housekeeper(registry());
  return *instance;
}

}  // namespace tolvera::audio
