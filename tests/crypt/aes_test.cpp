// AES-128 decryption: tables, key schedule, known answers, CBC chaining, and the AES-NI
// path against the table cipher.
#include <gtest/gtest.h>

#include <string.h>

#include "crypt/aes.h"
#include "crypt_test_util.h"

namespace {

class Aes : public testing::Test {
 protected:
  void SetUp() override {
    if (aes_sbox[0] == 0) aes_build_tables();
  }
};

// Known values of the tables, and the two S-boxes undo each other.
TEST_F(Aes, TablesHoldTheFieldValues) {
  EXPECT_EQ(aes_sbox[0x00], 0x63);
  EXPECT_EQ(aes_sbox[0x53], 0xED);
  EXPECT_EQ(aes_inv_sbox[0x00], 0x52);
  for (int x = 0; x < 256; x++) ASSERT_EQ(aes_inv_sbox[aes_sbox[x]], x);
  const uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  EXPECT_EQ(memcmp(aes_rcon, rcon, 10), 0);
  EXPECT_EQ(aes_dec_t0[0x00], 0x51F4A750u);
  EXPECT_EQ(aes_dec_t1[0x00], 0x5051F4A7u);
  EXPECT_EQ(aes_dec_t3[0xFF], aes_dec_t0[0xFF] << 8 | aes_dec_t0[0xFF] >> 24);
  // InvMixColumns of the column (1, 0, 0, 0) is its first matrix column (0E, 09, 0D, 0B).
  EXPECT_EQ(aes_inv_mix0[0x01], 0x0E090D0Bu);
  EXPECT_EQ(aes_inv_mix2[0x01], 0x0D0B0E09u);
}

// The expansion of the standard's example key, in encryption form.
TEST_F(Aes, KeyExpansionOfTheStandardExample) {
  AesState state;
  Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  Bytes iv(16, 0xA5);
  aes_init(&state, key.data(), 0, iv.data());
  EXPECT_EQ(Bytes(state.round_keys[1], state.round_keys[1] + 16), from_hex("a0fafe1788542cb123a339392a6c7605"));
  EXPECT_EQ(Bytes(state.round_keys[10], state.round_keys[10] + 16), from_hex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  EXPECT_EQ(Bytes(state.chain, state.chain + 16), iv);
  EXPECT_EQ(state.direction, 0);
}

// The standard's AES-128 example decrypts through both paths, in place as well.
TEST_F(Aes, StandardBlockDecrypts) {
  Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  Bytes cipher = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  Bytes plain = from_hex("00112233445566778899aabbccddeeff");
  Bytes iv(16, 0);
  for (bool hardware : {true, false}) {
    bool previous = crypt_allow_hardware(hardware);
    AesState state;
    aes_init(&state, key.data(), 1, iv.data());
    Bytes out(16);
    aes_decrypt_block(&state, cipher.data(), out.data());
    EXPECT_EQ(out, plain) << hardware;
    Bytes in_place = cipher;
    aes_decrypt_block(&state, in_place.data(), in_place.data());
    EXPECT_EQ(in_place, plain) << hardware;
    crypt_allow_hardware(previous);
  }
}

// Four blocks of the standard CBC example: one call, four calls of a block, in place;
// the chain ends at the last ciphertext block.
TEST_F(Aes, CbcChainsAcrossCalls) {
  Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
  Bytes cipher = from_hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  Bytes plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  Bytes last_block(cipher.end() - 16, cipher.end());
  for (bool hardware : {true, false}) {
    bool previous = crypt_allow_hardware(hardware);
    AesState state;
    aes_init(&state, key.data(), 1, iv.data());
    Bytes whole(64);
    EXPECT_EQ(aes_cbc_decrypt(&state, cipher.data(), 64, whole.data()), 64);
    EXPECT_EQ(whole, plain);
    EXPECT_EQ(Bytes(state.chain, state.chain + 16), last_block);

    aes_init(&state, key.data(), 1, iv.data());
    Bytes pieces(64);
    for (int i = 0; i < 4; i++) EXPECT_EQ(aes_cbc_decrypt(&state, cipher.data() + 16 * i, 16, pieces.data() + 16 * i), 16);
    EXPECT_EQ(pieces, plain);
    EXPECT_EQ(Bytes(state.chain, state.chain + 16), last_block);

    aes_init(&state, key.data(), 1, iv.data());
    Bytes in_place = cipher;
    aes_cbc_decrypt(&state, in_place.data(), 64, in_place.data());
    EXPECT_EQ(in_place, plain) << hardware;
    crypt_allow_hardware(previous);
  }
}

TEST_F(Aes, CbcLeavesATrailingPartialBlockAlone) {
  Bytes key(16, 7), iv(16, 9);
  std::mt19937 rng(5);
  Bytes input = random_bytes(rng, 40);
  for (bool hardware : {true, false}) {
    bool previous = crypt_allow_hardware(hardware);
    AesState state;
    aes_init(&state, key.data(), 1, iv.data());
    Bytes out(40, 0xEE);
    EXPECT_EQ(aes_cbc_decrypt(&state, input.data(), 40, out.data()), 32);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0xEE));
    EXPECT_EQ(Bytes(state.chain, state.chain + 16), Bytes(input.begin() + 16, input.begin() + 32));
    // Nothing to decrypt: no input, or a length that is not positive; the chain stays.
    EXPECT_EQ(aes_cbc_decrypt(&state, nullptr, 32, out.data()), 0);
    EXPECT_EQ(aes_cbc_decrypt(&state, input.data(), 0, out.data()), 0);
    EXPECT_EQ(aes_cbc_decrypt(&state, input.data(), -16, out.data()), 0);
    EXPECT_EQ(aes_cbc_decrypt(&state, input.data(), 15, out.data()), 0);
    EXPECT_EQ(Bytes(state.chain, state.chain + 16), Bytes(input.begin() + 16, input.begin() + 32));
    crypt_allow_hardware(previous);
  }
}

// AES-NI against the table cipher: single blocks under keys in both forms, and CBC streams
// of many lengths cut into random whole-block pieces, in place or not.
TEST_F(Aes, HardwareMatchesReference) {
  if (!crypt_aes_hardware()) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937 rng(77);
  for (int trial = 0; trial < 200; trial++) {
    Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), block = random_bytes(rng, 16);
    AesState state;
    aes_init(&state, key.data(), trial % 4 == 0 ? 0 : 1, iv.data());
    Bytes hw(16), ref(16);
    aes_decrypt_block(&state, block.data(), hw.data());
    aes_decrypt_block_reference(&state, block.data(), ref.data());
    ASSERT_EQ(hw, ref);

    size_t blocks = trial < 40 ? static_cast<size_t>(trial) : 40 + rng() % 300;
    Bytes stream = random_bytes(rng, 16 * blocks + rng() % 16);
    bool in_place = trial % 3 == 0;
    AesState hw_state = state, ref_state = state;
    Bytes hw_out = stream, ref_out(stream.size(), 0);
    if (!in_place) std::fill(hw_out.begin(), hw_out.end(), 0);
    size_t at = 0;
    while (at + 16 <= stream.size()) {
      int piece = static_cast<int>(std::min<size_t>(16 * (1 + rng() % 20), stream.size() - at));
      const uint8_t* src = in_place ? hw_out.data() + at : stream.data() + at;
      int done = aes_cbc_decrypt(&hw_state, src, piece, hw_out.data() + at);
      ASSERT_EQ(aes_cbc_decrypt_reference(&ref_state, stream.data() + at, piece, ref_out.data() + at), done);
      at += static_cast<size_t>(done);
    }
    if (in_place) std::copy(stream.begin() + at, stream.end(), ref_out.begin() + at);
    ASSERT_EQ(hw_out, ref_out) << "blocks " << blocks;
    ASSERT_EQ(memcmp(hw_state.chain, ref_state.chain, 16), 0);
  }
}

}  // namespace
