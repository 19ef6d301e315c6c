// SPDX-License-Identifier: GPL-3.0-or-later
// Pseudo-random bytes for tests: junk that is not audio, and stand-ins for
// embedded pictures. The C++ standard fixes std::mt19937's output, so a seed
// gives the same bytes with every compiler and on every machine.
#ifndef TOLVERA_TESTING_RANDOM_BYTES_H
#define TOLVERA_TESTING_RANDOM_BYTES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace tolvera::testing {

inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace tolvera::testing

#endif
