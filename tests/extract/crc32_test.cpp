// CRC-32: the fast paths against the bytewise definition, known values, incremental use.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "extract/crc32.h"

namespace {

using CrcFunction = uint32_t (*)(uint32_t, const void*, size_t);

struct Path {
  const char* name;
  CrcFunction function;
};

// Every path this processor can run; the reference is compared against each.
std::vector<Path> fast_paths() {
  std::vector<Path> paths = {{"crc32", crc32}, {"slicing", crc32_slicing}};
  if (crc32_clmul_supported()) paths.push_back({"clmul", crc32_clmul});
  return paths;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// A pointer into `bytes` aligned to 64, so that offsets 0..15 give every alignment.
const uint8_t* aligned_start(const std::vector<uint8_t>& bytes) {
  uintptr_t address = reinterpret_cast<uintptr_t>(bytes.data());
  return bytes.data() + ((64 - address % 64) % 64);
}

uint32_t standard_crc(CrcFunction f, const std::string& text) {
  return ~f(0xFFFFFFFFu, text.data(), text.size());
}

TEST(Crc32, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  std::vector<Path> paths = fast_paths();
  paths.push_back({"bytewise", crc32_bytewise});
  for (const Path& path : paths)
    for (const Case& c : cases)
      EXPECT_EQ(standard_crc(path.function, c.text), c.crc) << path.name << " '" << c.text << "'";
  // Without seed and complement: one byte 0x01 from 0 is table entry 1.
  const uint8_t one = 1;
  EXPECT_EQ(crc32(0, &one, 1), 0x77073096u);
  // A message followed by its own CRC (little-endian) leaves the residue of the polynomial.
  std::string check = "123456789";
  uint32_t crc = standard_crc(crc32, check);
  for (int i = 0; i < 4; i++) check += static_cast<char>(crc >> (8 * i));
  EXPECT_EQ(crc32(0xFFFFFFFFu, check.data(), check.size()), 0xDEBB20E3u);
}

TEST(Crc32, BuildsTheTableOnFirstUse) {
  for (const Path& path : fast_paths()) {
    reset_crc_for_tests();
    EXPECT_EQ(standard_crc(path.function, "123456789"), 0xCBF43926u) << path.name;
  }
  reset_crc_for_tests();
  EXPECT_EQ(standard_crc(crc32_bytewise, "123456789"), 0xCBF43926u);
  // A long buffer goes straight to the folding path, which needs the table for its end.
  reset_crc_for_tests();
  std::vector<uint8_t> data = random_bytes(1000, 7);
  uint32_t fast = crc32(0xFFFFFFFFu, data.data(), data.size());
  EXPECT_EQ(fast, crc32_bytewise(0xFFFFFFFFu, data.data(), data.size()));
}

TEST(Crc32, FastPathsMatchTheReferenceAtEveryLengthAndAlignment) {
  std::vector<uint8_t> bytes = random_bytes(300 + 16 + 64, 1);
  const uint8_t* base = aligned_start(bytes);
  const uint32_t seeds[] = {0xFFFFFFFFu, 0u, 0x9E3779B9u};
  for (const Path& path : fast_paths())
    for (size_t offset = 0; offset < 16; offset++)
      for (size_t length = 0; length <= 300; length++)
        for (uint32_t seed : seeds) {
          uint32_t expected = crc32_bytewise(seed, base + offset, length);
          ASSERT_EQ(path.function(seed, base + offset, length), expected)
              << path.name << " offset " << offset << " length " << length << " seed " << seed;
        }
}

TEST(Crc32, FastPathsMatchTheReferenceOnLargeBuffers) {
  std::vector<uint8_t> bytes = random_bytes((4 << 20) + 64, 2);
  const uint8_t* base = aligned_start(bytes);
  struct Case {
    size_t offset, length;
  } cases[] = {{0, 1 << 20}, {3, (1 << 20) + 13}, {9, (4 << 20) - 37}, {1, 65536 + 63}};
  for (const Path& path : fast_paths())
    for (const Case& c : cases)
      EXPECT_EQ(path.function(0xFFFFFFFFu, base + c.offset, c.length),
                crc32_bytewise(0xFFFFFFFFu, base + c.offset, c.length))
          << path.name << " offset " << c.offset << " length " << c.length;
  // Long runs of one value, where a wrong folding constant cannot hide behind noise.
  for (uint8_t fill : {0x00, 0xFF}) {
    std::vector<uint8_t> run(100000, fill);
    for (const Path& path : fast_paths())
      EXPECT_EQ(path.function(0xFFFFFFFFu, run.data(), run.size()),
                crc32_bytewise(0xFFFFFFFFu, run.data(), run.size()))
          << path.name << " fill " << int(fill);
  }
}

TEST(Crc32, IncrementalCallsEqualOneCall) {
  std::vector<uint8_t> data = random_bytes(10000, 3);
  uint32_t whole = crc32(0xFFFFFFFFu, data.data(), data.size());
  ASSERT_EQ(whole, crc32_bytewise(0xFFFFFFFFu, data.data(), data.size()));
  // Pieces below, around and above the length where the folding path takes over.
  const std::vector<size_t> piece_patterns[] = {
      {1}, {7}, {63, 64, 65}, {127, 128, 129, 1}, {1000, 3}, {4096, 17, 5000}};
  for (const std::vector<size_t>& pattern : piece_patterns) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); i++) {
      size_t n = std::min(pattern[i % pattern.size()], data.size() - at);
      crc = crc32(crc, data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(crc, whole) << "first piece " << pattern[0];
  }
}

}  // namespace
