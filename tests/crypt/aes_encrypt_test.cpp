// The author tool's AES-128 encryption: known answers, AES-NI against the table cipher,
// and round trips through the engine's decryption.
#include <gtest/gtest.h>

#include <string.h>

#include "crypt/aes.h"
#include "crypt_test_util.h"
#include "qel/crypto/aes_encrypt.h"
#include "qel/crypto/random_bytes.h"

namespace {

TEST(AesEncrypt, StandardVectors) {
  for (bool hardware : {true, false}) {
    // crypt_allow_hardware returns the previous setting, which is restored at the end of each pass
    // so later tests keep it.
    bool previous = crypt_allow_hardware(hardware);
    Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    Bytes iv(16, 0);
    qel::AesEncryptor single(key.data(), iv.data());
    Bytes block = from_hex("00112233445566778899aabbccddeeff");
    single.encrypt_block(block.data(), block.data());
    EXPECT_EQ(block, from_hex("69c4e0d86a7b0430d8cdb78070b4c55a")) << hardware;

    Bytes cbc_key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes cbc_iv = from_hex("000102030405060708090a0b0c0d0e0f");
    Bytes plain = from_hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    qel::AesEncryptor cbc(cbc_key.data(), cbc_iv.data());
    Bytes out(64);
    // The second call continues from the chain the first call left, so the two halves must match
    // the one-shot vector.
    EXPECT_EQ(cbc.cbc_encrypt(plain.data(), 32, out.data()), 32u);
    EXPECT_EQ(cbc.cbc_encrypt(plain.data() + 32, 32, out.data() + 32), 32u);
    EXPECT_EQ(out, from_hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"))
        << hardware;
    crypt_allow_hardware(previous);
  }
}

TEST(AesEncrypt, HardwareMatchesReference) {
  if (!crypt_aes_hardware()) GTEST_SKIP() << "no AES instructions on this processor";
  // A fixed seed makes a failing trial repeat. Data lengths include a trailing partial block of 0
  // to 15 bytes, so the returned counts are compared as well.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 100; trial++) {
    Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), block = random_bytes(rng, 16);
    Bytes data = random_bytes(rng, 16 * (rng() % 40) + rng() % 16);
    qel::AesEncryptor hw(key.data(), iv.data()), ref(key.data(), iv.data());
    Bytes hw_block(16), ref_block(16);
    hw.encrypt_block(block.data(), hw_block.data());
    ref.encrypt_block_reference(block.data(), ref_block.data());
    ASSERT_EQ(hw_block, ref_block);
    Bytes hw_out(data.size(), 0), ref_out(data.size(), 0);
    ASSERT_EQ(hw.cbc_encrypt(data.data(), data.size(), hw_out.data()),
              ref.cbc_encrypt_reference(data.data(), data.size(), ref_out.data()));
    ASSERT_EQ(hw_out, ref_out);
    // The chain after the call must match too, or a following call would diverge.
    ASSERT_EQ(memcmp(hw.chain(), ref.chain(), 16), 0);
  }
}

// What the author tool encrypts, the engine decrypts, whichever paths each side takes.
TEST(AesEncrypt, EngineDecryptsWhatTheToolEncrypts) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 60; trial++) {
    // Encryption uses hardware when trial % 3 is not 0, and decryption when trial is even. Over
    // every six trials all four pairings occur.
    bool previous = crypt_allow_hardware(trial % 3 != 0);
    Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    Bytes plain = random_bytes(rng, 16 * (1 + rng() % 64));
    qel::AesEncryptor encryptor(key.data(), iv.data());
    Bytes cipher(plain.size());
    // Encrypted in pieces, as the archive writer does when it streams.
    for (size_t at = 0; at < plain.size();) {
      // Each piece is a whole number of blocks, no longer than what is left. The plaintext is a
      // multiple of 16, so each call encrypts all of its piece and at advances by the returned
      // count.
      size_t piece = std::min<size_t>(16 * (1 + rng() % 5), plain.size() - at);
      at += encryptor.cbc_encrypt(plain.data() + at, piece, cipher.data() + at);
    }
    crypt_allow_hardware(trial % 2 == 0);
    AesState state;
    // Direction 1 sets the state up for decryption, not the encryption form that 0 gives.
    aes_init(&state, key.data(), 1, iv.data());
    Bytes back(cipher.size());
    EXPECT_EQ(aes_cbc_decrypt(&state, cipher.data(), static_cast<int>(cipher.size()), back.data()),
              static_cast<int>(cipher.size()));
    EXPECT_EQ(back, plain);
    crypt_allow_hardware(previous);
  }
}

TEST(AesEncrypt, RandomSaltsDiffer) {
  uint8_t a[8], b[8];
  // Both buffers are zeroed first, so two calls that wrote nothing would compare equal and fail
  // the test.
  memset(a, 0, sizeof a);
  memset(b, 0, sizeof b);
  ASSERT_TRUE(qel::fill_random_bytes(a, sizeof a));
  ASSERT_TRUE(qel::fill_random_bytes(b, sizeof b));
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

}  // namespace
