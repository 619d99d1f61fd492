// SHA-1: standard digests, the in-place schedule write-back, and the hardware path against
// the plain one.
#include <gtest/gtest.h>

#include <string.h>

#include "crypt/sha1.h"
#include "crypt_test_util.h"

namespace {

struct Digest {
  uint32_t w[5];
  bool operator==(const Digest& o) const { return memcmp(w, o.w, sizeof w) == 0; }
};

// Hashes `data` fed in pieces of `piece` bytes (a copy, so the caller's bytes survive).
Digest hash_pieces(Bytes data, size_t piece, bool preserve_input) {
  Sha1Context context;
  sha1_init(&context);
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    sha1_update(&context, data.data() + at, static_cast<uint32_t>(n), preserve_input);
  }
  Digest d;
  sha1_final(&context, d.w, preserve_input);
  return d;
}

// The message schedule of one block straight from the standard's definition: all 80
// words, of which the compression leaves the last 16 in the block.
Bytes last_schedule_words(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++)
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | block[4 * t + 1] << 16 | block[4 * t + 2] << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; t++) {
    uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  Bytes out(64);
  for (int t = 64; t < 80; t++)
    for (int b = 0; b < 4; b++) out[4 * (t & 15) + b] = static_cast<uint8_t>(w[t] >> (8 * b));
  return out;
}

Bytes pattern(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

struct Vector {
  std::string message;
  size_t repeat;
  Digest expected;
};

// Both modes and both paths give the standard digest, however the message is cut up.
TEST(Sha1, StandardVectorsInBothModes) {
  const Vector vectors[] = {
      {"abc", 1, {{0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       {{0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}}},
      {"a", 1000000, {{0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}}},
      {"", 1, {{0xDA39A3EE, 0x5E6B4B0D, 0x3255BFEF, 0x95601890, 0xAFD80709}}},
  };
  for (bool hardware : {true, false}) {
    bool previous = crypt_allow_hardware(hardware);
    for (const Vector& v : vectors) {
      Bytes message;
      for (size_t i = 0; i < v.repeat; i++) message.insert(message.end(), v.message.begin(), v.message.end());
      for (bool preserve : {true, false}) {
        for (size_t piece : {size_t{1000}, size_t{1}, message.size() + 1}) {
          if (piece == 1 && message.size() > 1000) continue;
          EXPECT_TRUE(hash_pieces(message, piece, preserve) == v.expected)
              << v.message.substr(0, 10) << " preserve=" << preserve << " piece=" << piece << " hardware=" << hardware;
        }
      }
    }
    crypt_allow_hardware(previous);
  }
}

// A 200-byte update into an empty context: block 0 goes through the context's buffer,
// blocks 1 and 2 are compressed in the caller's memory, the last 8 bytes are buffered.
TEST(Sha1, ClearModeLeavesTheScheduleInTheCallersBlocks) {
  for (bool hardware : {true, false}) {
    bool previous = crypt_allow_hardware(hardware);
    const Bytes original = pattern(200);
    Bytes data = original;
    Sha1Context context;
    sha1_init(&context);
    sha1_update(&context, data.data(), 200, false);

    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, original.begin())) << hardware;
    EXPECT_TRUE(std::equal(data.begin() + 192, data.end(), original.begin() + 192)) << hardware;
    EXPECT_EQ(Bytes(data.begin() + 64, data.begin() + 128), last_schedule_words(original.data() + 64)) << hardware;
    EXPECT_EQ(Bytes(data.begin() + 128, data.begin() + 192), last_schedule_words(original.data() + 128)) << hardware;

    // The digest itself is the standard one: the schedule is written after it is used.
    Digest clear;
    sha1_final(&context, clear.w, false);
    EXPECT_TRUE(clear == hash_pieces(original, 200, true)) << hardware;
    crypt_allow_hardware(previous);
  }
}

TEST(Sha1, PreserveModeNeverWritesTheCallersData) {
  for (bool hardware : {true, false}) {
    bool previous = crypt_allow_hardware(hardware);
    const Bytes original = pattern(200);
    Bytes data = original;
    Sha1Context context;
    sha1_init(&context);
    sha1_update(&context, data.data(), 200, true);
    EXPECT_EQ(data, original);
    // The last block compressed was copied into the workspace and worked on there.
    EXPECT_EQ(Bytes(sha1_workspace, sha1_workspace + 64), last_schedule_words(original.data() + 128));
    Digest d;
    sha1_final(&context, d.w, true);
    // Finalising pushes the message out of the workspace: it holds a zero block's schedule.
    Bytes zero(64, 0);
    EXPECT_EQ(Bytes(sha1_workspace, sha1_workspace + 64), last_schedule_words(zero.data()));
    crypt_allow_hardware(previous);
  }
}

// With 40 bytes buffered, an update needs 24 bytes to complete the buffer and 24 + 64 to
// reach a whole block of its own; only that block is ever written, and only in clear mode.
TEST(Sha1, OnlyWholeBlocksInTheCallersDataAreWritten) {
  struct Case {
    uint32_t length;
    bool preserve;
    size_t first_changed;  // 0: nothing changes
  };
  const Case cases[] = {{23, false, 0}, {24, false, 0}, {87, false, 0}, {88, false, 24},
                        {23, true, 0},  {88, true, 0},  {200, true, 0}};
  for (const Case& c : cases) {
    Sha1Context context;
    sha1_init(&context);
    Bytes head = pattern(40);
    sha1_update(&context, head.data(), 40, c.preserve);
    Bytes data = pattern(c.length);
    sha1_update(&context, data.data(), c.length, c.preserve);
    EXPECT_EQ(head, pattern(40));
    Bytes expected = pattern(c.length);
    if (c.first_changed) {
      Bytes schedule = last_schedule_words(expected.data() + c.first_changed);
      std::copy(schedule.begin(), schedule.end(), expected.begin() + c.first_changed);
    }
    EXPECT_EQ(data, expected) << "length " << c.length << " preserve " << c.preserve;
  }
}

// Hashing data a second time after the first pass has overwritten it differs from hashing
// the unchanged data twice; key derivation for the older archive versions depends on it.
TEST(Sha1, RehashingOverwrittenDataDiffers) {
  Bytes data = pattern(150);
  Sha1Context clear;
  Sha1Context preserve;
  sha1_init(&clear);
  sha1_init(&preserve);
  Bytes copy = data;
  for (int round = 0; round < 2; round++) {
    sha1_update(&clear, data.data(), 150, false);
    sha1_update(&preserve, copy.data(), 150, true);
  }
  Digest a, b;
  sha1_final(&clear, a.w, false);
  sha1_final(&preserve, b.w, true);
  EXPECT_FALSE(a == b);
  EXPECT_NE(data, pattern(150));
  EXPECT_EQ(copy, pattern(150));
}

// The hardware path leaves every byte as the plain one does: digest, caller data (in clear
// mode), the context's buffer and the workspace, over many lengths and split points.
TEST(Sha1, HardwareMatchesReference) {
  if (!crypt_sha_hardware()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 400; trial++) {
    size_t length = trial < 300 ? static_cast<size_t>(trial) : 300 + rng() % 2000;
    bool preserve = trial % 2 == 0;
    Bytes message = random_bytes(rng, length);
    std::vector<size_t> cuts;
    for (size_t at = 0; at < length;) {
      size_t n = 1 + rng() % 200;
      cuts.push_back(std::min(n, length - at));
      at += cuts.back();
    }
    auto run = [&](bool hardware, Bytes& data, Sha1Context& context, Bytes& workspace, Digest& d) {
      bool previous = crypt_allow_hardware(hardware);
      memset(sha1_workspace, 0, 64);
      memset(&context, 0, sizeof context);
      sha1_init(&context);
      size_t at = 0;
      for (size_t n : cuts) {
        sha1_update(&context, data.data() + at, static_cast<uint32_t>(n), preserve);
        at += n;
      }
      Sha1Context before_final = context;
      workspace.assign(sha1_workspace, sha1_workspace + 64);
      sha1_final(&context, d.w, preserve);
      context = before_final;
      crypt_allow_hardware(previous);
    };
    Bytes data_hw = message, data_ref = message, ws_hw, ws_ref;
    Sha1Context ctx_hw, ctx_ref;
    Digest d_hw, d_ref;
    run(true, data_hw, ctx_hw, ws_hw, d_hw);
    run(false, data_ref, ctx_ref, ws_ref, d_ref);
    ASSERT_TRUE(d_hw == d_ref) << "length " << length;
    ASSERT_EQ(data_hw, data_ref) << "length " << length;
    ASSERT_EQ(ws_hw, ws_ref) << "length " << length;
    ASSERT_EQ(memcmp(&ctx_hw, &ctx_ref, sizeof ctx_hw), 0) << "length " << length;
  }
}

}  // namespace
