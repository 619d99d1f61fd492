// The x86, delta and upcase filters written as byte-code programs: the interpreter must
// give byte for byte what the native filters give on the same blocks and registers.
#include <gtest/gtest.h>

#include <random>

#include "filters/vm_harness.h"
#include "qel/filters/standard_code.h"
#include "support/vm_programs.h"

namespace {

struct Input {
  std::vector<uint8_t> block;
  std::vector<uint32_t> regs;
  uint64_t written;
};

// Same block, registers and prior memory contents for both runs.
void expect_same_output(const std::vector<uint8_t>& program, uint32_t standard, const Input& in) {
  FilterVM interpreted, native;
  interpreted.init_memory();
  native.init_memory();
  VmRun a = run_code(interpreted, program, in.block, in.regs, in.written);
  VmRun b = run_code(native, standard_filter_code(standard), in.block, in.regs, in.written);
  EXPECT_TRUE(a.ok);
  ASSERT_EQ(a.output.size(), b.output.size());
  EXPECT_TRUE(a.output == b.output);
  EXPECT_EQ(memcmp(interpreted.memory, native.memory, kVmGlobalAddr), 0);
}

std::vector<uint8_t> noise(size_t n, std::mt19937& rng, int e8_every) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  if (e8_every > 0)
    for (size_t i = 0; i < n; i += 1 + rng() % e8_every) out[i] = (rng() & 1) ? 0xE8 : 0xE9;
  return out;
}

TEST(VmPrograms, X86ProgramMatchesTheNativeFilters) {
  std::mt19937 rng(1);
  const std::vector<uint8_t> e8 = x86_program(false), e8e9 = x86_program(true);
  // Sizes around the edges, the in-place limit, and offsets that make o cross the sign.
  const size_t sizes[] = {0, 4, 5, 6, 9, 100, 4099, 0x3BFFF, 0x3C000};
  const uint64_t offsets[] = {0, 17, 0x7FFFFFF0u, 0xFFFFFFF0u, 0x123456789ull};
  for (size_t n : sizes) {
    for (uint64_t written : offsets) {
      if (n > 5000 && written != 17) continue;
      Input in{noise(n, rng, 12), {}, written};
      SCOPED_TRACE(testing::Message() << "n " << n << " written " << written);
      expect_same_output(e8, filter_e8, in);
      expect_same_output(e8e9, filter_e8e9, in);
    }
  }
}

TEST(VmPrograms, DeltaProgramMatchesTheNativeFilter) {
  std::mt19937 rng(2);
  const std::vector<uint8_t> program = delta_program();
  const size_t sizes[] = {0, 1, 2, 3, 7, 1000, 0x1DFFF, 0x1E000};
  const uint32_t channels[] = {0, 1, 2, 3, 4, 7, 1000, 0xFFFFFFFFu};
  for (size_t n : sizes) {
    for (uint32_t c : channels) {
      if (n > 5000 && c != 3) continue;
      SCOPED_TRACE(testing::Message() << "n " << n << " channels " << c);
      expect_same_output(program, filter_delta, Input{noise(n, rng, 0), {c}, 0});
    }
  }
}

TEST(VmPrograms, UpcaseProgramMatchesTheNativeFilter) {
  std::mt19937 rng(3);
  const std::vector<uint8_t> program = upcase_program();
  const size_t sizes[] = {0, 1, 2, 3, 500, 0x1DFFF, 0x1E000};
  for (size_t n : sizes) {
    // Text with many escapes, including a 2 as the very last byte.
    std::vector<uint8_t> block(n);
    for (auto& b : block) b = (rng() % 4 == 0) ? 2 : uint8_t('a' + rng() % 26);
    if (n > 0) block[n - 1] = 2;
    SCOPED_TRACE(testing::Message() << "n " << n);
    expect_same_output(program, filter_upcase, Input{block, {}, 0});
  }
}

}  // namespace
