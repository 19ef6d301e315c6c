// SPDX-License-Identifier: GPL-3.0-or-later
#include "tolvera/testing/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvera::testing {
namespace {

// Locates test fixtures and certificates, and loads fixtures into memory. Each of the two
// directories comes from an environment variable, or from a compiled-in path when the variable is
// unset or empty. The identity functions pair a certificate file with its key file by path and do
// not open either.
std::string directory(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : built_in;
}

std::string certs(std::string_view name) {
  return directory("TOLVERA_TEST_CERTS", TOLVERA_TEST_CERTS_DIR) + "/" +
         std::string(name);
}

}  // namespace

std::string fixture_path(std::string_view name) {
  return directory("TOLVERA_TEST_FIXTURES", TOLVERA_TEST_FIXTURES_DIR) + "/" +
         std::string(name);
}

std::string read_fixture(std::string_view name) {
  std::string path = fixture_path(name);
  // Binary mode keeps the bytes as stored. A file that cannot be opened throws, so a missing
  // fixture is not mistaken for an empty one.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string test_ca_file() { return certs("ca.pem"); }
TlsIdentity server_identity() {
  return {certs("server.pem"), certs("server.key")};
}
TlsIdentity wrong_host_identity() {
  return {certs("wronghost.pem"), certs("wronghost.key")};
}
TlsIdentity self_signed_identity() {
  return {certs("selfsigned.pem"), certs("selfsigned.key")};
}

}  // namespace tolvera::testing
