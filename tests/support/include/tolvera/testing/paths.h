// SPDX-License-Identifier: GPL-3.0-or-later
// Where the tests find their fixtures and TLS material. The build passes the
// directories in; TOLVERA_TEST_FIXTURES and TOLVERA_TEST_CERTS override them.
#ifndef TOLVERA_TESTING_PATHS_H
#define TOLVERA_TESTING_PATHS_H

#include <string>
#include <string_view>

#include "tolvera/testing/loopback_server.h"

namespace tolvera::testing {

std::string fixture_path(std::string_view name);
// The whole file; throws std::runtime_error if it cannot be read.
std::string read_fixture(std::string_view name);

// The test CA (PEM) the library is told to trust.
std::string test_ca_file();
// For 127.0.0.1 and localhost, signed by the test CA.
TlsIdentity server_identity();
// Signed by the test CA for another host name.
TlsIdentity wrong_host_identity();
// For 127.0.0.1, self-signed (no CA vouches for it).
TlsIdentity self_signed_identity();

}  // namespace tolvera::testing

#endif
