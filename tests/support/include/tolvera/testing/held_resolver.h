// A host name whose lookups a test can hold, for tests of what a client
// does while it waits for a name lookup that started after it connected
// once already (a reconnection).
//
// Linking the tolvera_test_held_resolver object library into a test
// executable defines getaddrinfo in the executable itself, where the
// dynamic linker looks first, so every library in the process (libcurl's
// resolver threads among them) calls this one. kHeldHost resolves to
// 127.0.0.1, except while lookups are held: then its lookups block until
// release_lookups() or for kHeldLookupLimit, and fail with EAI_AGAIN.
// Other names go on to the next definition (the C library's, or a
// sanitizer's in front of it).
#ifndef TOLVERA_TESTING_HELD_RESOLVER_H
#define TOLVERA_TESTING_HELD_RESOLVER_H

#include <chrono>

namespace tolvera::testing {

inline constexpr const char* kHeldHost = "station.tolvera.test";
inline constexpr std::chrono::seconds kHeldLookupLimit{30};

// From now on, lookups of kHeldHost block.
void hold_lookups();
// Ends every blocked lookup; later lookups resolve again.
void release_lookups();
// Lookups of kHeldHost blocked right now; waits until at least n are.
int held_lookups();
bool wait_for_held_lookups(int n, std::chrono::milliseconds timeout);

}  // namespace tolvera::testing

#endif
