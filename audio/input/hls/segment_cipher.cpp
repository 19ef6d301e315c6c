// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/segment_cipher.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tolvera::audio {
namespace {

// Decrypts one AES-128-CBC segment piece by piece, appending to a string the caller owns. start()
// sets up an OpenSSL context, push() takes the bytes in as many calls as they need, and finish()
// comes once at the end, where the padding can be checked. The context carries the cipher's
// chaining state from call to call, so bytes must come in segment order.
constexpr int kBlockBytes = 16;
// EVP takes an int length: long pushes go in pieces of this many bytes.
constexpr size_t kPieceBytes = 64 * 1024;

EVP_CIPHER_CTX* cipher_context(void* context) { return static_cast<EVP_CIPHER_CTX*>(context); }

}  // namespace

AesIv iv_from_sequence(uint64_t sequence) {
  AesIv iv{};
  for (size_t at = 0; at < 8; ++at) {
    // The lowest byte goes last: sequence 258 gives fourteen zero bytes, then 01 02.
    iv[iv.size() - 1 - at] = static_cast<uint8_t>(sequence >> (8 * at));
  }
  return iv;
}

void SegmentDecryptor::ContextFree::operator()(void* context) const {
  EVP_CIPHER_CTX_free(cipher_context(context));
}

std::unique_ptr<SegmentDecryptor> SegmentDecryptor::start(const AesKey& key, const AesIv& iv) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return nullptr;
  // Owned from here on, so a failed init below frees the context too.
  std::unique_ptr<SegmentDecryptor> decryptor(new SegmentDecryptor(context));
  // Padding on: EVP checks and strips PKCS7's at EVP_DecryptFinal_ex.
  if (EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
    return nullptr;
  }
  return decryptor;
}

SegmentDecryptor::~SegmentDecryptor() = default;

bool SegmentDecryptor::push(const unsigned char* data, size_t size, std::string* plain) {
  while (size > 0) {
    const size_t piece = std::min(size, kPieceBytes);
    const size_t had = plain->size();
    // One update can write up to a block more than its input, from bytes held back earlier; the
    // string is cut to the real count afterwards.
    plain->resize(had + piece + kBlockBytes);
    int written = 0;
    if (EVP_DecryptUpdate(cipher_context(context_.get()),
                          reinterpret_cast<unsigned char*>(plain->data() + had), &written, data,
                          static_cast<int>(piece)) != 1) {
      // Only this piece's room is dropped; what earlier pieces gave stays.
      plain->resize(had);
      return false;
    }
    plain->resize(had + static_cast<size_t>(written));
    data += piece;
    size -= piece;
  }
  return true;
}

bool SegmentDecryptor::finish(std::string* plain) {
  const size_t had = plain->size();
  plain->resize(had + kBlockBytes);
  int written = 0;
  if (EVP_DecryptFinal_ex(cipher_context(context_.get()),
                          reinterpret_cast<unsigned char*>(plain->data() + had), &written) != 1) {
    plain->resize(had);
    return false;
  }
  plain->resize(had + static_cast<size_t>(written));
  return true;
}

}  // namespace tolvera::audio
