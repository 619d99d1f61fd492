// The native standard filters at their rules and size limits, and round trips with the
// author tool's forward transforms.
#include <gtest/gtest.h>

#include <random>

#include "filters/vm_harness.h"
#include "qel/filters/standard_code.h"
#include "qel/filters/transforms.h"

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

VmRun run_standard(FilterVM& vm, uint32_t number, const std::vector<uint8_t>& block,
                   std::vector<uint32_t> regs = {}, uint64_t written = 0) {
  return run_code(vm, standard_filter_code(number), block, regs, written);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

TEST(StandardFilters, E8TranslatesCallAddresses) {
  struct Case {
    size_t at;         // offset of the 0xE8 byte
    uint32_t operand;  // stored
    uint32_t want;     // after the filter
  };
  const Case cases[] = {
      {20, 0x00001000u, 0x00000FEBu},  // 0x1000 - 21
      {20, 0xFFFFFFF0u, 0x00FFFFF0u},  // -16 + 21 >= 0: + 0x1000000
      {5, 0xFFFFFFF0u, 0xFFFFFFF0u},   // -16 + 6 < 0: unchanged
      {5, 0x00FFFFFFu, 0x00FFFFF9u},   // just below 0x1000000
      {5, 0x01000000u, 0x01000000u},   // not below 0x1000000: unchanged
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block(40, 0x90);
    block[c.at] = 0xE8;
    put32(block, c.at + 1, c.operand);
    FilterVM vm;
    VmRun run = run_standard(vm, filter_e8, block);
    ASSERT_EQ(run.output.size(), block.size());
    EXPECT_EQ(get32(run.output, c.at + 1), c.want) << c.at << " " << c.operand;
  }
}

TEST(StandardFilters, E8LeavesTheLastFourBytesAndShortBlocks) {
  // 0xE8 at n - 5 has a whole operand; at n - 4 it is not looked at. With a call at 0 the
  // scan goes on from 5, so in a 40-byte block one look at 16 bytes reaches the end.
  struct Case {
    size_t n, at;
    bool lead;  // a call at 0 as well
  };
  const Case cases[] = {{30, 25, false}, {30, 26, false}, {30, 29, false},
                        {40, 35, true},  {40, 36, true},  {40, 39, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.n, 0);
    if (c.lead) block[0] = 0xE8;
    block[c.at] = 0xE8;
    FilterVM vm;
    VmRun run = run_standard(vm, filter_e8, block);
    std::vector<uint8_t> want = block;
    if (c.lead) put32(want, 1, 0u - 1u);  // operand 0 at o = 1
    if (c.at + 5 == c.n) put32(want, c.at + 1, 0u - static_cast<uint32_t>(c.at + 1));
    EXPECT_EQ(run.output, want) << c.n << " " << c.at;
  }
  std::vector<uint8_t> tiny = {0xE8, 0, 0, 0};
  FilterVM vm;
  EXPECT_EQ(run_standard(vm, filter_e8, tiny).output, tiny);
}

TEST(StandardFilters, E8SkipsTheOperandAfterAHit) {
  // The second 0xE8 is operand byte of the first.
  std::vector<uint8_t> block = {0xE8, 0xE8, 0, 0, 0, 0xE8, 5, 0, 0, 0, 0x90, 0x90};
  FilterVM vm;
  VmRun run = run_standard(vm, filter_e8, block, {}, 0x1000);
  std::vector<uint8_t> want = block;
  put32(want, 1, 0xE8u - (1 + 0x1000));
  put32(want, 6, 5u - (6 + 0x1000));
  EXPECT_EQ(run.output, want);
}

TEST(StandardFilters, E9OnlyForE8E9) {
  std::vector<uint8_t> block(16, 0);
  block[2] = 0xE9;
  put32(block, 3, 100);
  FilterVM vm;
  EXPECT_EQ(run_standard(vm, filter_e8, block).output, block);
  std::vector<uint8_t> want = block;
  put32(want, 3, 97);
  EXPECT_EQ(run_standard(vm, filter_e8e9, block).output, want);
}

TEST(StandardFilters, InPlaceFiltersRefuseBlocksReachingTheGlobals) {
  for (uint32_t number : {uint32_t(filter_e8), uint32_t(filter_e8e9), uint32_t(filter_itanium)}) {
    for (size_t n : {size_t(0x3BFFF), size_t(0x3C000)}) {
      std::vector<uint8_t> block(n, 0);
      // An 0xE8 call near the end, and an Itanium bundle with a branch in slot 2.
      block[n - 40] = 0xE8;
      size_t bundle = (n - 64) & ~size_t(15);
      block[bundle] = 0x10;
      block[bundle + 15] = 0x50;  // bits 124..127 = 5
      FilterVM vm;
      VmRun run = run_standard(vm, number, block, {}, 0x12345);
      ASSERT_EQ(run.output.size(), n);
      bool changed = run.output != block;
      EXPECT_EQ(changed, n < 0x3C000) << number << " " << n;
    }
  }
}

// An Itanium bundle whose slot 2 holds a branch with the 20-bit target v.
std::vector<uint8_t> itanium_bundle(uint8_t templ, uint32_t v) {
  std::vector<uint8_t> b(16, 0);
  b[0] = templ;
  auto set = [&](uint32_t pos, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; i++) {
      uint32_t bit = pos + i;
      b[bit / 8] = uint8_t((b[bit / 8] & ~(1 << (bit % 8))) | (((value >> i) & 1) << (bit % 8)));
    }
  };
  set(87 + 37, 4, 5);
  set(87 + 13, 20, v);
  return b;
}
uint32_t slot2_target(const uint8_t* bundle) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 20; i++) {
    uint32_t bit = 87 + 13 + i;
    v |= uint32_t((bundle[bit / 8] >> (bit % 8)) & 1) << i;
  }
  return v;
}

TEST(StandardFilters, ItaniumBundlesNearTheEnd) {
  // Three bundles; the last one at offset 32 is translated only when 32 < n - 21.
  for (size_t n : {size_t(53), size_t(54), size_t(64)}) {
    std::vector<uint8_t> block;
    for (int k = 0; k < 3; k++) {
      auto b = itanium_bundle(0x10, 0x100 + k);
      block.insert(block.end(), b.begin(), b.end());
    }
    block.resize(n, 0);
    FilterVM vm;
    // R6 = 0x230: f starts at 0x23 and grows by one per bundle.
    VmRun run = run_standard(vm, filter_itanium, block, {}, 0x230);
    ASSERT_EQ(run.output.size(), n);
    EXPECT_EQ(slot2_target(&run.output[0]), 0x100u - 0x23u);
    EXPECT_EQ(slot2_target(&run.output[16]), 0x101u - 0x24u);
    EXPECT_EQ(slot2_target(&run.output[32]), n > 53 ? 0x102u - 0x25u : 0x102u) << n;
  }
  // Template 0x14 (t = 4) has no branch slots; 0x0F is not a bundle template at all.
  for (uint8_t templ : {uint8_t(0x14), uint8_t(0x0F)}) {
    auto b = itanium_bundle(templ, 0x777);
    b.resize(32, 0);
    FilterVM vm;
    EXPECT_EQ(run_standard(vm, filter_itanium, b).output, b) << int(templ);
  }
}

TEST(StandardFilters, UpcaseExpandsEscapes) {
  FilterVM vm;
  VmRun run = run_standard(vm, filter_upcase, {2, 2, 2, 0x61});
  EXPECT_EQ(run.output, (std::vector<uint8_t>{2, 0x41}));
  EXPECT_EQ(vm_load32(vm, kVmOutputPosAddr), 4u);
}

TEST(StandardFilters, RgbFirstRowAndColourDifferences) {
  // Stride 6 (two pixels a row); the first row has no upper neighbours: every byte is its
  // left neighbour minus the stored byte, then green is added to red and blue.
  FilterVM vm;
  VmRun run = run_standard(vm, filter_rgb, {1, 2, 3, 4, 5, 6}, {6 + 3, 0});
  EXPECT_EQ(run.output, (std::vector<uint8_t>{0xFC, 0xFD, 0xF8, 0xF6, 0xF9, 0xEE}));
}

TEST(StandardFilters, AudioStartsAsPlainDeltas) {
  // All weights start at zero, so the first samples are the previous sample minus the
  // stored byte.
  FilterVM vm;
  VmRun run = run_standard(vm, filter_audio, {1, 2, 3, 0x10, 0x20, 0x30}, {2});
  EXPECT_EQ(run.output, (std::vector<uint8_t>{0xFF, 0xF0, 0xFD, 0xD0, 0xFA, 0xA0}));
}

TEST(StandardFilters, DoublingFiltersStopAtTheirLimit) {
  // Below the limit the filter decodes; at the limit it leaves the memory behind the block
  // as it was (upcase even keeps the block itself as the output).
  const size_t limit = 0x1E000;
  for (uint32_t number : {uint32_t(filter_delta), uint32_t(filter_rgb), uint32_t(filter_audio), uint32_t(filter_upcase)}) {
    for (size_t n : {limit - 1, limit}) {
      SCOPED_TRACE(testing::Message() << "filter " << number << " n " << n);
      std::vector<uint8_t> original = random_bytes(n, uint32_t(n + number));
      std::vector<uint8_t> block;
      std::vector<uint32_t> r;
      switch (number) {
        case filter_delta: block = forward_delta(original.data(), n, 4); r = {4}; break;
        case filter_rgb: block = forward_rgb(original.data(), n, 3 * 100, 1); r = {3 * 100 + 3, 1}; break;
        case filter_audio: block = forward_audio(original.data(), n, 2); r = {2}; break;
        default:
          // Upcase output is at most as long as its input; keep it at n bytes.
          for (auto& b : original) b = uint8_t('a' + b % 26);
          block = original;
          break;
      }
      FilterVM vm;
      vm.init_memory();
      std::vector<uint8_t> behind(n, 0x5A);
      vm.set_input(uint32_t(n), behind.data(), uint32_t(n));
      VmRun run = run_standard(vm, number, block, r);
      if (n < limit) {
        EXPECT_EQ(run.output, original);
      } else if (number == filter_upcase) {
        EXPECT_EQ(run.output, block);
      } else {
        EXPECT_EQ(run.output, behind);
      }
    }
  }
}

TEST(StandardFilters, HostileParametersStayInsideTheMemory) {
  // Channel counts and strides straight from a record: zero, huge, not multiples of 3.
  std::vector<uint8_t> block = random_bytes(5000, 7);
  const std::vector<std::vector<uint32_t>> regs = {
      {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 2}, {2, 0x80000000u}, {7, 5}, {0x7FFFFFFFu, 3},
  };
  for (uint32_t number : {uint32_t(filter_delta), uint32_t(filter_rgb), uint32_t(filter_audio)}) {
    for (const auto& r : regs) {
      FilterVM vm;
      VmRun run = run_standard(vm, number, block, r);
      EXPECT_TRUE(run.ok);
      EXPECT_EQ(run.output.size(), block.size());
    }
  }
}

TEST(StandardFilters, RoundTripsWithTheForwardTransforms) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 30; trial++) {
    size_t n = 1 + rng() % 3000;
    std::vector<uint8_t> original = random_bytes(n, rng());
    // Make the x86 and upcase transforms find something to do.
    for (size_t i = 0; i + 5 < n; i += 7 + rng() % 9) {
      original[i] = (rng() & 1) ? 0xE8 : 0xE9;
      uint32_t target = rng() % 0x2000000 - 0x1000;
      memcpy(&original[i + 1], &target, 4);
    }
    uint32_t offset = rng() % 0x7FFF0000u;
    uint32_t channels = 1 + rng() % 8, pixels = 1 + rng() % 40, colour = rng() % 3;
    SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset << " channels " << channels);
    FilterVM vm;
    std::vector<uint8_t> block;
    for (bool e9 : {false, true}) {
      ASSERT_TRUE(forward_x86(original.data(), n, offset, e9, block));
      EXPECT_EQ(run_standard(vm, e9 ? filter_e8e9 : filter_e8, block, {}, offset).output, original);
    }
    block = forward_itanium(original.data(), n, offset);
    EXPECT_EQ(run_standard(vm, filter_itanium, block, {}, offset).output, original);
    block = forward_delta(original.data(), n, channels);
    EXPECT_EQ(run_standard(vm, filter_delta, block, {channels}).output, original);
    block = forward_rgb(original.data(), n, 3 * pixels, colour);
    EXPECT_EQ(run_standard(vm, filter_rgb, block, {3 * pixels + 3, colour}).output, original);
    block = forward_audio(original.data(), n, channels);
    EXPECT_EQ(run_standard(vm, filter_audio, block, {channels}).output, original);
    block = forward_upcase(original.data(), n);
    if (block.size() < 0x1E000) {
      EXPECT_EQ(run_standard(vm, filter_upcase, block).output, original);
    }
  }
}

TEST(StandardFilters, X86OperandRuleIsInvertibleBelowTwoGigabytes) {
  const uint32_t offsets[] = {0, 1, 5, 0xFFFFFF, 0x1000000, 0x1000001, 0x7FFFFFFF, 0x80000000u};
  const uint32_t values[] = {0, 1, 0xFFFFFF, 0x1000000, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFF, 0xFF000000u, 0xFEFFFFFFu};
  for (uint32_t o : offsets) {
    for (uint32_t v : values) {
      for (uint32_t d : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        uint32_t value = v + d, stored;
        ASSERT_TRUE(encode_x86_operand(value, o, &stored)) << o << " " << value;
        EXPECT_EQ(decode_x86_operand(stored, o), value);
      }
    }
  }
}

}  // namespace
