// A name lookup that never answers, for tests of what a client does while
// it waits for one.
//
// Linking the tolvera_test_hanging_resolver object library into a test
// executable defines getaddrinfo in the executable itself. The dynamic
// linker looks in the executable first, before every shared library and
// before a sanitizer's runtime, so every library in the process (libcurl's
// resolver threads among them) calls this one. Names other than
// kHangingHost go on to the next definition (the C library's, or a
// sanitizer's interceptor in front of it). A lookup of kHangingHost blocks
// until release_hanging_lookups() or for kHangingLookupLimit, then fails
// with EAI_AGAIN.
#ifndef TOLVERA_TESTING_HANGING_RESOLVER_H
#define TOLVERA_TESTING_HANGING_RESOLVER_H

#include <chrono>

namespace tolvera::testing {

inline constexpr const char* kHangingHost = "hang.invalid";
inline constexpr std::chrono::seconds kHangingLookupLimit{30};

// Lookups of kHangingHost that have started, and those blocked right now.
int hanging_lookups_started();
int hanging_lookups_blocked();

// Waits until at least n lookups of kHangingHost are blocked.
bool wait_for_hanging_lookups(int n, std::chrono::milliseconds timeout);

// Ends every lookup blocked now; lookups that start later block again.
void release_hanging_lookups();

}  // namespace tolvera::testing

#endif
