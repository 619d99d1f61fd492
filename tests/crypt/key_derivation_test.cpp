// Key derivation: the two SHA-1 modes, the key and IV layout, the key cache and its
// rotation, and the requests that leave the cipher state alone.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "crypt/key_derivation.h"
#include "crypt/sha1.h"
#include "crypt_test_util.h"
#include "platform/runtime.h"
#include "ui/prompts.h"

namespace {

const uint8_t kSalt[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

class KeyDerivation : public testing::Test {
 protected:
  void SetUp() override {
    key_cache_reset();
    cipher_state_init(&state_);
  }
  void TearDown() override { key_cache_reset(); }

  Bytes key() const { return Bytes(state_.derived_key, state_.derived_key + 16); }
  Bytes iv() const { return Bytes(state_.derived_iv, state_.derived_iv + 16); }

  CipherState state_;
};

// The hashed string: UTF-16 units low byte first, then the salt.
Bytes raw_of(const std::string& ascii_password, const uint8_t* salt) {
  Bytes raw;
  for (char c : ascii_password) {
    raw.push_back(static_cast<uint8_t>(c));
    raw.push_back(0);
  }
  if (salt) raw.insert(raw.end(), salt, salt + 8);
  return raw;
}

// With the input preserved, the derivation is plain SHA-1 over raw + counter, round after
// round; the IV takes the last digest byte at every 16,384th round and the key is the
// first 16 digest bytes with each group of four reversed.
TEST_F(KeyDerivation, PreservedModeIsIteratedShaOfRawAndCounter) {
  const std::string password = "correct horse";
  derive_key(&state_, password.c_str(), kSalt, true, false);

  Bytes raw = raw_of(password, kSalt);
  Bytes stream;
  Sha1Context context;
  sha1_init(&context);
  Bytes expected_iv;
  for (uint32_t i = 0; i < kKeyDerivationRounds; i++) {
    stream = raw;
    stream.push_back(static_cast<uint8_t>(i));
    stream.push_back(static_cast<uint8_t>(i >> 8));
    stream.push_back(static_cast<uint8_t>(i >> 16));
    sha1_update(&context, stream.data(), static_cast<uint32_t>(stream.size()), true);
    if (i % 16384 == 0) {
      Sha1Context copy = context;
      uint32_t d[5];
      sha1_final(&copy, d, true);
      expected_iv.push_back(static_cast<uint8_t>(d[4]));
    }
  }
  uint32_t d[5];
  sha1_final(&context, d, true);
  Bytes expected_key;
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) expected_key.push_back(static_cast<uint8_t>(d[k] >> (8 * j)));
  EXPECT_EQ(key(), expected_key);
  EXPECT_EQ(iv(), expected_iv);
  // The cipher is set up with them, its chain at the IV.
  EXPECT_EQ(Bytes(state_.aes.chain, state_.aes.chain + 16), expected_iv);
  EXPECT_EQ(state_.aes.direction, 1);
}

// A raw string of at most 64 bytes is never compressed straight from the caller's memory,
// so both modes agree; 30 characters and a salt make 68 bytes, and they no longer do.
TEST_F(KeyDerivation, ModesAgreeUpTo64RawBytes) {
  struct Case {
    std::string password;
    bool salted;
    bool same;
  };
  const Case cases[] = {{"a", false, true},
                        {std::string(28, 'k'), true, true},    // 56 + 8 = 64 bytes
                        {std::string(32, 'n'), false, true},   // 64 bytes
                        {std::string(30, 'p'), true, false},   // 68 bytes
                        {std::string(33, 'q'), false, false}}; // 66 bytes
  for (const Case& c : cases) {
    const uint8_t* salt = c.salted ? kSalt : nullptr;
    derive_key(&state_, c.password.c_str(), salt, true, false);
    Bytes preserved_key = key(), preserved_iv = iv();
    derive_key(&state_, c.password.c_str(), salt, false, false);
    EXPECT_EQ(key() == preserved_key, c.same) << c.password.size() << " characters";
    EXPECT_EQ(iv() == preserved_iv, c.same) << c.password.size() << " characters";
  }
}

// What the derivation loop does to a 68-byte raw string in clear mode: round 36 starts its
// update of raw with 60 bytes buffered, compresses raw[4..67] in place and leaves the
// schedule there. (Rounds 9, 18 and 27 did the same to raw[1..64], [2..65] and [3..66].)
TEST_F(KeyDerivation, ClearModeRewritesRawInRounds) {
  Bytes raw = raw_of(std::string(30, 'p'), kSalt);
  ASSERT_EQ(raw.size(), 68u);
  Sha1Context context;
  sha1_init(&context);
  std::vector<int> changed_rounds;
  Bytes before_36;
  for (uint32_t i = 0; i <= 36; i++) {
    Bytes before = raw;
    if (i == 36) {
      before_36 = raw;
      EXPECT_EQ((context.bit_count[0] >> 3) & 63, 60u);
    }
    sha1_update(&context, raw.data(), 68, false);
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
    sha1_update(&context, counter, 3, false);
    if (raw != before) changed_rounds.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(changed_rounds, (std::vector<int>{9, 18, 27, 36}));
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 4, before_36.begin()));
  for (size_t word = 0; word < 16; word++)
    EXPECT_NE(memcmp(&raw[4 + 4 * word], &before_36[4 + 4 * word], 4), 0) << "word " << word;
}

// The hardware SHA-1 path derives the same keys as the plain one, overwriting included.
TEST_F(KeyDerivation, HardwareMatchesReference) {
  if (!crypt_sha_hardware()) GTEST_SKIP() << "no SHA instructions on this processor";
  const std::string password(45, 'z');  // 90 bytes of raw, 98 with the salt
  for (bool preserve : {false, true}) {
    key_cache_reset();
    derive_key(&state_, password.c_str(), kSalt, preserve, false);
    Bytes hw_key = key(), hw_iv = iv();
    key_cache_reset();
    {
      ReferenceOnly reference;
      derive_key(&state_, password.c_str(), kSalt, preserve, false);
    }
    EXPECT_EQ(key(), hw_key) << preserve;
    EXPECT_EQ(iv(), hw_iv) << preserve;
  }
}

TEST_F(KeyDerivation, EmptyPasswordAndOldVersionLeaveTheStateAlone) {
  derive_key(&state_, "secret", kSalt, true, false);
  uint8_t data[32] = {1, 2, 3};
  aes_cbc_decrypt(&state_.aes, data, 32, data);  // moves the chain away from the IV
  CipherState before = state_;
  KeyCacheEntry cache_before[kKeyCacheSize];
  memcpy(cache_before, key_cache, sizeof key_cache);
  int next_before = key_cache_next;

  derive_key(&state_, "", kSalt, true, false);
  derive_key(&state_, "", nullptr, false, false);
  derive_key(&state_, "", kSalt, false, true);
  derive_key(&state_, "other", kSalt, true, true);
  derive_key(&state_, "secret", nullptr, false, true);
  EXPECT_EQ(memcmp(&state_, &before, sizeof state_), 0);
  EXPECT_EQ(memcmp(cache_before, key_cache, sizeof key_cache), 0);
  EXPECT_EQ(key_cache_next, next_before);
}

// A hit takes key and IV from the cache (a planted key shows it) and resets the chain.
TEST_F(KeyDerivation, CacheHitReusesKeyAndResetsTheChain) {
  derive_key(&state_, "secret", kSalt, true, false);
  Bytes first_key = key(), first_iv = iv();
  EXPECT_EQ(key_cache_next, 1);
  EXPECT_EQ(Bytes(key_cache[0].key, key_cache[0].key + 16), first_key);
  EXPECT_STREQ(key_cache[0].password, "secret");
  EXPECT_EQ(key_cache[0].has_salt, 1);
  EXPECT_EQ(key_cache[0].preserve_input, 1);

  uint8_t data[48] = {9};
  aes_cbc_decrypt(&state_.aes, data, 48, data);
  CipherState other;
  cipher_state_init(&other);
  derive_key(&other, "secret", kSalt, true, false);
  EXPECT_EQ(key_cache_next, 1);
  EXPECT_EQ(Bytes(other.derived_key, other.derived_key + 16), first_key);
  EXPECT_EQ(Bytes(other.derived_iv, other.derived_iv + 16), first_iv);

  derive_key(&state_, "secret", kSalt, true, false);
  EXPECT_EQ(Bytes(state_.aes.chain, state_.aes.chain + 16), first_iv);

  key_cache[0].key[0] ^= 0xFF;
  derive_key(&state_, "secret", kSalt, true, false);
  EXPECT_EQ(state_.derived_key[0], static_cast<uint8_t>(first_key[0] ^ 0xFF));
  EXPECT_EQ(key_cache_next, 1);
}

// The end of a run leaves no password and no key behind: neither the one typed at the
// prompt nor those the cache kept, and the next derivation starts again at slot 0.
TEST_F(KeyDerivation, EndOfRunWipesEveryPasswordAndKey) {
  derive_key(&state_, "secret", kSalt, true, false);
  derive_key(&state_, "other", nullptr, false, false);
  copy_text_truncated(password_cache, "typed", sizeof password_cache);
  wipe_secrets();
  const uint8_t* cache = reinterpret_cast<const uint8_t*>(key_cache);
  EXPECT_TRUE(std::all_of(cache, cache + sizeof key_cache, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(password_cache, password_cache + sizeof password_cache, [](char c) { return c == 0; }));
  EXPECT_EQ(key_cache_next, 0);
  derive_key(&state_, "secret", kSalt, true, false);
  EXPECT_STREQ(key_cache[0].password, "secret");
}

// Requests that differ only in the SHA-1 mode, in having a salt, or in the salt's bytes
// miss the cache and fill the next slot.
TEST_F(KeyDerivation, CacheMissesOnModeAndSalt) {
  const uint8_t other_salt[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFF};
  derive_key(&state_, "pw", kSalt, true, false);
  derive_key(&state_, "pw", kSalt, false, false);
  EXPECT_EQ(key_cache_next, 2);
  derive_key(&state_, "pw", nullptr, true, false);
  EXPECT_EQ(key_cache_next, 3);
  EXPECT_EQ(key_cache[2].has_salt, 0);
  derive_key(&state_, "pw", other_salt, true, false);
  EXPECT_EQ(key_cache_next, 0);
  // Each of the four is now a hit.
  derive_key(&state_, "pw", nullptr, true, false);
  derive_key(&state_, "pw", kSalt, false, false);
  EXPECT_EQ(key_cache_next, 0);
  // Salted and unsalted keys of the same password differ.
  EXPECT_NE(memcmp(key_cache[0].key, key_cache[2].key, 16), 0);
}

TEST_F(KeyDerivation, FifthDerivationOverwritesTheOldestSlot) {
  const char* passwords[] = {"p0", "p1", "p2", "p3", "p4", "p5"};
  for (int i = 0; i < 6; i++) {
    derive_key(&state_, passwords[i], nullptr, true, false);
    EXPECT_EQ(key_cache_next, (i + 1) % 4);
  }
  EXPECT_STREQ(key_cache[0].password, "p4");
  EXPECT_STREQ(key_cache[1].password, "p5");
  EXPECT_STREQ(key_cache[2].password, "p2");
  EXPECT_STREQ(key_cache[3].password, "p3");
  // A hit does not move the rotation, and an evicted password is derived again.
  derive_key(&state_, "p2", nullptr, true, false);
  EXPECT_EQ(key_cache_next, 2);
  derive_key(&state_, "p0", nullptr, true, false);
  EXPECT_EQ(key_cache_next, 3);
  EXPECT_STREQ(key_cache[2].password, "p0");
}

// The longest password is converted whole (not cut to 126 characters); anything longer is
// cut to 127.
TEST_F(KeyDerivation, LongestPasswordIsUsedWhole) {
  std::string longest(127, 'L');
  longest[126] = 'x';
  derive_key(&state_, longest.c_str(), nullptr, true, false);
  Bytes full = key();
  derive_key(&state_, (longest + "tail").c_str(), nullptr, true, false);
  EXPECT_EQ(key(), full);
  derive_key(&state_, longest.substr(0, 126).c_str(), nullptr, true, false);
  EXPECT_NE(key(), full);
}

// The tables are built by the first cipher state only: a mark left in an unused round
// constant survives the next construction.
TEST_F(KeyDerivation, LaterCipherStatesDoNotRebuildTables) {
  uint8_t saved = aes_rcon[29];
  aes_rcon[29] = static_cast<uint8_t>(saved ^ 0x5A);
  CipherState second;
  cipher_state_init(&second);
  EXPECT_EQ(aes_rcon[29], static_cast<uint8_t>(saved ^ 0x5A));
  aes_rcon[29] = saved;
}

}  // namespace
