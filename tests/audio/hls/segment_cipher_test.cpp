// SPDX-License-Identifier: GPL-3.0-or-later
// AES-128 segments decrypted as their bytes come: however the bytes are
// cut, the plain segment comes out whole, and a wrong key or a cut-off
// segment is told at the end.
#include <gtest/gtest.h>

#include "hls_station.h"
#include "input/hls/segment_cipher.h"
#include "tolvera/testing/paths.h"

namespace tolvera::audio {
namespace {

using audio_tests::hls_segment;

AesKey key_of(const std::string& bytes) {
  AesKey key{};
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(key.size()), key.begin());
  return key;
}

AesKey fixture_key() { return key_of(testing::read_fixture("hls/aes.key")); }

constexpr AesIv kAttributeIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct Decrypted {
  bool ok = false;
  std::string plain;
};

Decrypted decrypt(const std::string& cipher, const AesKey& key, const AesIv& iv, size_t piece) {
  std::unique_ptr<SegmentDecryptor> decryptor = SegmentDecryptor::start(key, iv);
  Decrypted out;
  if (!decryptor) return out;
  for (size_t at = 0; at < cipher.size(); at += piece) {
    const std::string part = cipher.substr(at, piece);
    if (!decryptor->push(reinterpret_cast<const unsigned char*>(part.data()), part.size(),
                         &out.plain)) {
      return out;
    }
  }
  out.ok = decryptor->finish(&out.plain);
  return out;
}

class SegmentCipherPieces : public ::testing::TestWithParam<size_t> {};

// Pieces shorter than a block, a block, across blocks, and the whole.
TEST_P(SegmentCipherPieces, PlainSegmentComesOutWhole) {
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE("segment " + std::to_string(index));
    const std::string plain = hls_segment(audio_tests::kTsAac44k1, index);
    Decrypted with_attribute = decrypt(hls_segment(audio_tests::kTsAesIv, index), fixture_key(),
                                       kAttributeIv, GetParam());
    EXPECT_TRUE(with_attribute.ok);
    EXPECT_TRUE(with_attribute.plain == plain);
    Decrypted by_sequence = decrypt(hls_segment(audio_tests::kTsAesSequence, index),
                                    fixture_key(), iv_from_sequence(index), GetParam());
    EXPECT_TRUE(by_sequence.ok);
    EXPECT_TRUE(by_sequence.plain == plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SegmentCipherPieces,
                         ::testing::Values(size_t{1}, size_t{15}, size_t{16}, size_t{17},
                                           size_t{4096}, SIZE_MAX));

TEST(SegmentCipher, SequenceNumberIsABigEndianIv) {
  const AesIv iv = iv_from_sequence(0x0102030405060708ULL);
  const AesIv expected = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(iv, expected);
}

// What fails at the end: a wrong key (its padding comes out wrong), and a
// segment cut inside a block.
TEST(SegmentCipher, WrongKeyAndCutSegmentsFail) {
  const std::string cipher = hls_segment(audio_tests::kTsAesIv, 3);
  EXPECT_FALSE(decrypt(cipher, key_of(std::string(16, 'k')), kAttributeIv, SIZE_MAX).ok);
  EXPECT_FALSE(decrypt(cipher.substr(0, cipher.size() - 1), fixture_key(), kAttributeIv,
                       SIZE_MAX).ok);
}

}  // namespace
}  // namespace tolvera::audio
