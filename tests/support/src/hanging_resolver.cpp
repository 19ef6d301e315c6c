/*
 * Replaces getaddrinfo() for the program it is linked into, so that lookups of one host name hang.
 * Such a lookup blocks in hang() until release_hanging_lookups() or a time limit, then fails with
 * EAI_AGAIN; other names go to the next definition of the function. Tests follow the blocked
 * threads through counters in one shared Lookups object.
 */
#include "tolvera/testing/hanging_resolver.h"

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
  // Counts lookups since the program began and isn't lowered, while blocked counts those waiting
  // now.
  int started = 0;
  int blocked = 0;
  unsigned long releases = 0;  // lookups wait for this to change
};

// Never destroyed: a lookup may still be blocked, on a thread its library
// left running, while the process exits.
Lookups& lookups() {
  static Lookups* instance = new Lookups;
  return *instance;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*,
                            addrinfo**);

GetAddrInfo next_getaddrinfo() {
  // RTLD_NEXT finds the definition after this one; calling getaddrinfo by name would come back
  // here. The static does the search once, even with several threads.
  static GetAddrInfo next =
      reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

int hang() {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  ++state.started;
  ++state.blocked;
  state.changed.notify_all();
  // Noted before waiting, so a release frees only lookups already blocked. One that starts at
  // releases 2 waits for 3, and one arriving after that release waits for 4.
  unsigned long releases = state.releases;
  state.changed.wait_until(lock, Clock::now() + kHangingLookupLimit,
                           [&] { return state.releases != releases; });
  --state.blocked;
  state.changed.notify_all();
  return EAI_AGAIN;
}

}  // namespace

int hanging_lookups_started() {
  std::lock_guard lock(lookups().mutex);
  return lookups().started;
}

int hanging_lookups_blocked() {
  std::lock_guard lock(lookups().mutex);
  return lookups().blocked;
}

bool wait_for_hanging_lookups(int n, std::chrono::milliseconds timeout) {
  Lookups& state = lookups();
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, timeout, [&] { return state.blocked >= n; });
}

void release_hanging_lookups() {
  Lookups& state = lookups();
  std::lock_guard lock(state.mutex);
  ++state.releases;
  state.changed.notify_all();
}

}  // namespace tolvera::testing

extern "C" int getaddrinfo(const char* node, const char* service,
                           const addrinfo* hints, addrinfo** result) {
  // node may be null when only a service is looked up, and strcasecmp() can't take null. Host
  // names are compared without regard to case.
  if (node != nullptr && strcasecmp(node, tolvera::testing::kHangingHost) == 0) {
    return tolvera::testing::hang();
  }
  auto next = tolvera::testing::next_getaddrinfo();
  if (next == nullptr) return EAI_SYSTEM;
  return next(node, service, hints, result);
}
