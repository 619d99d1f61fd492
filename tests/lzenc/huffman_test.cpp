// Length-limited code construction and the table headers built on it.
#include <gtest/gtest.h>

#include <vector>

#include "qel/lz/huffman.h"
#include "qel/lz/table_header.h"

namespace {

// Adds 2^(limit - length) for each used symbol; a prefix code with every length at most `limit`
// fits only if the sum is at most 2^limit, and it is complete when the sum equals it. For example,
// lengths {1, 2, 2} with limit 2 give 2 + 1 + 1 = 4 = 2^2.
uint64_t kraft_sum(const uint8_t* lengths, int n, int limit) {
  uint64_t sum = 0;
  for (int i = 0; i < n; i++) {
    if (lengths[i]) sum += uint64_t{1} << (limit - lengths[i]);
  }
  return sum;
}

TEST(CodeLengths, FibonacciCountsAreLimitedToFifteenBitsAndStayComplete) {
  // Unlimited, these counts would give a code 39 bits deep.
  std::vector<uint32_t> freqs(299, 0);
  // Every count is at least the sum of the two before it, which pushes an unlimited tree into a
  // deep chain. The 40 counts land on symbols 0, 7, ..., 273, and every other symbol stays unused.
  uint32_t a = 1, b = 1;
  for (int i = 0; i < 40; i++) {
    freqs[i * 7] = a;
    uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::vector<uint8_t> lengths(299);
  lz::build_code_lengths(freqs.data(), 299, 15, lengths.data());
  int longest = 0;
  for (int i = 0; i < 299; i++) {
    // A symbol gets a length exactly when it is used; each unused symbol must get 0.
    EXPECT_EQ(lengths[i] != 0, freqs[i] != 0) << i;
    longest = std::max<int>(longest, lengths[i]);
  }
  EXPECT_EQ(longest, 15);
  EXPECT_EQ(kraft_sum(lengths.data(), 299, 15), uint64_t{1} << 15);  // complete, not over-full
}

TEST(CodeLengths, LimitedCodesAreOptimalAgainstExhaustiveSearch) {
  // Six symbols, at most 3 bits: every assignment of lengths 1..3 is tried.
  const std::vector<std::vector<uint32_t>> cases = {
      {1, 1, 2, 3, 5, 8}, {100, 1, 1, 1, 1, 1}, {7, 7, 7, 7, 7, 7}, {1, 2, 4, 8, 16, 32}};
  for (const auto& freqs : cases) {
    uint8_t lengths[6];
    lz::build_code_lengths(freqs.data(), 6, 3, lengths);
    // The result must be a valid 3-bit-limited code before its cost is compared.
    ASSERT_LE(kraft_sum(lengths, 6, 3), 8u);
    uint64_t best = UINT64_MAX;
    // The loop visits 729 = 3^6 trials: each `code` is read as six base-3 digits, and digit d
    // gives length d + 1. For example, code 5 has digits 2, 1, 0, ..., which gives the trial {3,
    // 2, 1, 1, 1, 1}.
    for (int code = 0; code < 729; code++) {
      uint8_t trial[6];
      int c = code;
      for (int i = 0; i < 6; i++, c /= 3) trial[i] = static_cast<uint8_t>(1 + c % 3);
      // Only trials that fit within 2^3 = 8 code points count toward the best cost.
      if (kraft_sum(trial, 6, 3) <= 8) best = std::min(best, lz::coded_bits(freqs.data(), trial, 6));
    }
    EXPECT_EQ(lz::coded_bits(freqs.data(), lengths, 6), best);
  }
}

TEST(CodeLengths, SingleAndNoSymbol) {
  uint32_t one[5] = {0, 0, 9, 0, 0};
  uint8_t lengths[5];
  lz::build_code_lengths(one, 5, 15, lengths);
  // A lone used symbol still gets a 1-bit code, not 0, so that it can be written.
  EXPECT_EQ(std::vector<uint8_t>(lengths, lengths + 5), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
  uint32_t none[5] = {0, 0, 0, 0, 0};
  lz::build_code_lengths(none, 5, 15, lengths);
  // With no used symbols, every length is 0, so nothing is counted.
  EXPECT_EQ(kraft_sum(lengths, 5, 15), 0u);
}

TEST(CanonicalCodes, ShorterCodesFirstAndEqualLengthsInSymbolOrder) {
  const uint8_t lengths[6] = {3, 3, 3, 3, 2, 2};
  uint16_t codes[6];
  lz::build_codes(lengths, 6, codes);
  // Length 2: symbols 4, 5 get 00, 01; length 3: symbols 0..3 get 100..111.
  EXPECT_EQ(std::vector<uint16_t>(codes, codes + 6), (std::vector<uint16_t>{4, 5, 6, 7, 0, 1}));
}

TEST(TableHeader, DeltaCodingIsChosenWhenItIsCheaper) {
  std::vector<uint8_t> prev(lz::kTableLengths), next(lz::kTableLengths);
  // Every previous length is 1..14, so each symbol is present and the lengths vary from symbol to
  // symbol.
  for (int i = 0; i < lz::kTableLengths; i++) prev[i] = static_cast<uint8_t>(1 + (i * 7 + i / 13) % 14);
  next = prev;
  next[10] = 3;  // one length differs
  lz::TableHeaderPlan same_as_before, fresh;
  // The boolean says whether the previous lengths may be used; with false the plan must be
  // absolute.
  lz::plan_table_header(next.data(), prev.data(), true, &same_as_before);
  lz::plan_table_header(next.data(), prev.data(), false, &fresh);
  EXPECT_TRUE(same_as_before.delta);
  EXPECT_FALSE(fresh.delta);
  // With only one length changed, the delta header costs less than a third of the absolute one.
  EXPECT_LT(same_as_before.bits * 3, fresh.bits);
  // Against unrelated previous lengths the absolute form wins.
  std::vector<uint8_t> unrelated(lz::kTableLengths, 0);
  for (int i = 0; i < lz::kTableLengths; i += 3) unrelated[i] = 9;
  lz::TableHeaderPlan against_unrelated;
  lz::plan_table_header(next.data(), unrelated.data(), true, &against_unrelated);
  EXPECT_FALSE(against_unrelated.delta);
  // When delta loses, the plan costs exactly the absolute header's bits.
  EXPECT_EQ(against_unrelated.bits, fresh.bits);
}

}  // namespace
