#include "tolvera/testing/held_resolver.h"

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
  bool holding = false;
  int blocked = 0;
};

// Never destroyed: a lookup may still be blocked on a thread its library
// abandoned while the process exits.
Lookups& lookups() {
  static Lookups* instance = new Lookups;
  return *instance;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo next_getaddrinfo() {
  static GetAddrInfo next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

// True when the lookup may go on; false when it was held, until released
// or for the limit.
bool wait_while_held() {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  if (!state.holding) return true;
  ++state.blocked;
  state.changed.notify_all();
  state.changed.wait_until(lock, Clock::now() + kHeldLookupLimit,
                           [&] { return !state.holding; });
  --state.blocked;
  state.changed.notify_all();
  return false;
}

}  // namespace

void hold_lookups() {
  std::lock_guard lock(lookups().mutex);
  lookups().holding = true;
}

void release_lookups() {
  std::lock_guard lock(lookups().mutex);
  lookups().holding = false;
  lookups().changed.notify_all();
}

int held_lookups() {
  std::lock_guard lock(lookups().mutex);
  return lookups().blocked;
}

bool wait_for_held_lookups(int n, std::chrono::milliseconds timeout) {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, timeout, [&] { return state.blocked >= n; });
}

}  // namespace tolvera::testing

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  auto next = tolvera::testing::next_getaddrinfo();
  if (next == nullptr) return EAI_SYSTEM;
  if (node != nullptr && strcasecmp(node, tolvera::testing::kHeldHost) == 0) {
    // A held lookup fails, as one that timed out would.
    if (!tolvera::testing::wait_while_held()) return EAI_AGAIN;
    return next("127.0.0.1", service, hints, result);
  }
  return next(node, service, hints, result);
}
