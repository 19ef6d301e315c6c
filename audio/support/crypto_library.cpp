// SPDX-License-Identifier: GPL-3.0-or-later
// libcrypto, opened on the first call rather than linked, as libcurl is
// (support/curl_library.cpp): only an encrypted HLS segment needs it, and
// libcurl brings it anyway once a stream opens. These definitions of the
// few EVP functions the segment cipher calls forward to the real ones;
// without libcrypto there is no cipher context, so no segment is
// decrypted.
#include <openssl/evp.h>

#include "support/loaded_library.h"

namespace {

struct CryptoFunctions {
  decltype(&EVP_CIPHER_CTX_new) context_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) context_free = nullptr;
  decltype(&EVP_aes_128_cbc) aes_128_cbc = nullptr;
  decltype(&EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&EVP_DecryptFinal_ex) decrypt_final = nullptr;
};

CryptoFunctions load_crypto() {
  using tolvera::audio::slot_of;
  CryptoFunctions f;
  const tolvera::audio::LibraryEntry entries[] = {
      {"EVP_CIPHER_CTX_new", slot_of(&f.context_new)},
      {"EVP_CIPHER_CTX_free", slot_of(&f.context_free)},
      {"EVP_aes_128_cbc", slot_of(&f.aes_128_cbc)},
      {"EVP_DecryptInit_ex", slot_of(&f.decrypt_init)},
      {"EVP_DecryptUpdate", slot_of(&f.decrypt_update)},
      {"EVP_DecryptFinal_ex", slot_of(&f.decrypt_final)},
  };
  tolvera::audio::load_library("libcrypto.so.3", entries);
  return f;
}

const CryptoFunctions& crypto() {
  static const CryptoFunctions functions = load_crypto();
  return functions;
}

}  // namespace

extern "C" {

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
  return crypto().context_new ? crypto().context_new() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context) {
  if (crypto().context_free) crypto().context_free(context);
}

const EVP_CIPHER* EVP_aes_128_cbc(void) {
  return crypto().aes_128_cbc ? crypto().aes_128_cbc() : nullptr;
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                       const unsigned char* key, const unsigned char* iv) {
  return crypto().decrypt_init ? crypto().decrypt_init(context, cipher, engine, key, iv) : 0;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length,
                      const unsigned char* in, int in_length) {
  return crypto().decrypt_update
             ? crypto().decrypt_update(context, out, out_length, in, in_length)
             : 0;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  return crypto().decrypt_final ? crypto().decrypt_final(context, out, out_length) : 0;
}

}  // extern "C"
