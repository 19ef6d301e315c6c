// SPDX-License-Identifier: GPL-3.0-or-later
// AES-128 segments (RFC 8216 4.3.2.4, METHOD=AES-128): a whole segment is
// encrypted with AES in CBC mode and padded as PKCS7 asks, with a 16-byte
// key fetched from the key's URI and an IV that is the EXT-X-KEY line's,
// or else the segment's media sequence number as a big-endian 128-bit
// number.
//
// SegmentDecryptor decrypts one segment as its bytes come, through
// OpenSSL's EVP interface: it holds back at most one block, which the
// padding check at the end needs. Not thread-safe: the input's thread
// alone uses it. Nothing throws but std::bad_alloc.
#ifndef TOLVERA_AUDIO_INPUT_HLS_SEGMENT_CIPHER_H
#define TOLVERA_AUDIO_INPUT_HLS_SEGMENT_CIPHER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvera::audio {

inline constexpr size_t kAesKeyBytes = 16;
using AesKey = std::array<uint8_t, kAesKeyBytes>;
using AesIv = std::array<uint8_t, 16>;

// The IV of a segment whose EXT-X-KEY gives none.
AesIv iv_from_sequence(uint64_t sequence);

class SegmentDecryptor {
 public:
  // Ready to decrypt a segment; null when OpenSSL cannot set the cipher up.
  static std::unique_ptr<SegmentDecryptor> start(const AesKey& key, const AesIv& iv);
  ~SegmentDecryptor();
  SegmentDecryptor(const SegmentDecryptor&) = delete;
  SegmentDecryptor& operator=(const SegmentDecryptor&) = delete;

  // Decrypts the next bytes of the segment, appending the plain bytes they
  // complete to *plain. False when the cipher fails.
  bool push(const unsigned char* data, size_t size, std::string* plain);
  // The segment has ended: appends the last block without its padding.
  // False when the segment is not whole blocks or its padding is wrong (a
  // wrong key, most likely).
  bool finish(std::string* plain);

 private:
  struct ContextFree {
    void operator()(void* context) const;
  };
  explicit SegmentDecryptor(void* context) : context_(context) {}
  // An EVP_CIPHER_CTX, freed with the decryptor.
  std::unique_ptr<void, ContextFree> context_;
};

}  // namespace tolvera::audio

#endif
