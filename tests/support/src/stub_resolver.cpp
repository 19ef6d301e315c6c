// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/stub_resolver.h"

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>

namespace tolvera::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Lookups {
  std::mutex mutex;
  std::condition_variable changed;
  int hanging_started = 0;
  int hanging_blocked = 0;
  unsigned long hanging_releases = 0;  // hanging lookups wait for a change
  bool holding = false;
  int held_blocked = 0;
};

// Never destroyed: a lookup may still be blocked, on a thread its library
// left running, while the process exits.
Lookups& lookups() {
  static Lookups* instance = new Lookups;
  return *instance;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo next_getaddrinfo() {
  static GetAddrInfo next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

// Counts itself in `blocked` while it waits for `done` or for the limit;
// returns whether `done` came.
template <typename Done>
bool block(std::unique_lock<std::mutex>& lock, int& blocked, Done done) {
  Lookups& state = lookups();
  ++blocked;
  state.changed.notify_all();
  bool released = state.changed.wait_until(lock, Clock::now() + kStubLookupLimit, done);
  --blocked;
  state.changed.notify_all();
  return released;
}

int hang() {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  ++state.hanging_started;
  unsigned long releases = state.hanging_releases;
  block(lock, state.hanging_blocked, [&] { return state.hanging_releases != releases; });
  return EAI_AGAIN;
}

// True when the lookup may go on; false when it was held, until released
// or for the limit.
bool wait_while_held() {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  if (!state.holding) return true;
  block(lock, state.held_blocked, [&] { return !state.holding; });
  return false;
}

bool wait_for(const int& blocked, int n, std::chrono::milliseconds timeout) {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, timeout, [&] { return blocked >= n; });
}

int read(const int& counter) {
  std::lock_guard lock(lookups().mutex);
  return counter;
}

}  // namespace

int hanging_lookups_started() { return read(lookups().hanging_started); }
int hanging_lookups_blocked() { return read(lookups().hanging_blocked); }

bool wait_for_hanging_lookups(int n, std::chrono::milliseconds timeout) {
  return wait_for(lookups().hanging_blocked, n, timeout);
}

void release_hanging_lookups() {
  Lookups& state = lookups();
  std::lock_guard lock(state.mutex);
  ++state.hanging_releases;
  state.changed.notify_all();
}

void hold_lookups() {
  std::lock_guard lock(lookups().mutex);
  lookups().holding = true;
}

void release_lookups() {
  Lookups& state = lookups();
  std::lock_guard lock(state.mutex);
  state.holding = false;
  state.changed.notify_all();
}

int held_lookups() { return read(lookups().held_blocked); }

bool wait_for_held_lookups(int n, std::chrono::milliseconds timeout) {
  return wait_for(lookups().held_blocked, n, timeout);
}

}  // namespace tolvera::testing

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  namespace tt = tolvera::testing;
  if (node != nullptr && strcasecmp(node, tt::kHangingHost) == 0) return tt::hang();
  auto next = tt::next_getaddrinfo();
  if (next == nullptr) return EAI_SYSTEM;
  if (node != nullptr && strcasecmp(node, tt::kHeldHost) == 0) {
    // A held lookup fails, as one that timed out would.
    if (!tt::wait_while_held()) return EAI_AGAIN;
    return next("127.0.0.1", service, hints, result);
  }
  return next(node, service, hints, result);
}
