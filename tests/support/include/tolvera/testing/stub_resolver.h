// SPDX-License-Identifier: GPL-3.0-or-later
// Name lookups that a test controls, for tests of what a client does while
// it waits for one.
//
// Linking the tolvera_test_stub_resolver object library into a test
// executable defines getaddrinfo in the executable itself. The dynamic
// linker looks in the executable first, before every shared library and
// before a sanitizer's runtime, so every library in the process (libcurl's
// resolver threads among them) calls this one. Two names are its own:
//   - kHangingHost never answers: each lookup blocks until
//     release_hanging_lookups() or for kStubLookupLimit, then fails with
//     EAI_AGAIN.
//   - kHeldHost resolves to 127.0.0.1, except while lookups are held (a
//     station whose name stops resolving after the client connected once):
//     then its lookups block until release_lookups() or for
//     kStubLookupLimit, and fail with EAI_AGAIN.
// Other names go on to the next definition (the C library's, or a
// sanitizer's interceptor in front of it).
#ifndef TOLVERA_TESTING_STUB_RESOLVER_H
#define TOLVERA_TESTING_STUB_RESOLVER_H

#include <chrono>

namespace tolvera::testing {

inline constexpr const char* kHangingHost = "hang.invalid";
inline constexpr const char* kHeldHost = "station.tolvera.test";
inline constexpr std::chrono::seconds kStubLookupLimit{30};

// Lookups of kHangingHost that have started, and those blocked right now.
int hanging_lookups_started();
int hanging_lookups_blocked();
// Waits until at least n lookups of kHangingHost are blocked.
bool wait_for_hanging_lookups(int n, std::chrono::milliseconds timeout);
// Ends every lookup of kHangingHost blocked now; later ones block again.
void release_hanging_lookups();

// From now on, lookups of kHeldHost block.
void hold_lookups();
// Ends every blocked lookup of kHeldHost; later lookups resolve again.
void release_lookups();
// Lookups of kHeldHost blocked right now; waits until at least n are.
int held_lookups();
bool wait_for_held_lookups(int n, std::chrono::milliseconds timeout);

}  // namespace tolvera::testing

#endif
