// Filter records and the queue of pending filters, driven directly on an Unpacker: the
// window is filled by hand, records are parsed by add_filter, and flush_window hands the
// output to a tap.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/unpack_io.h"
#include "filters/filter_record.h"
#include "filters/vm_harness.h"
#include "qel/filters/standard_code.h"
#include "qel/filters/transforms.h"
#include "support/test_env.h"
#include "unpack/unpacker.h"

namespace {

class FilterQueue : public ::testing::Test {
 protected:
  UnpackIO io;
  Unpacker* u = nullptr;
  std::vector<std::vector<uint8_t>> writes;

  void SetUp() override {
    reset_process_state();
    u = create_object<Unpacker>(&io);
    u->init();
    io.output_tap_context = this;
    io.output_tap = [](void* context, const uint8_t* data, uint32_t count) {
      if (count > 0) static_cast<FilterQueue*>(context)->writes.emplace_back(data, data + count);
    };
    u->set_output_limit(int64_t(1) << 40);
  }
  void TearDown() override { destroy_object(u); }

  // Decoded bytes arriving in the window.
  void put(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      u->window[u->win_pos] = b;
      u->win_pos = (u->win_pos + 1) & Unpacker::kWindowMask;
    }
  }
  bool add(const FilterRecord& r) {
    std::vector<uint8_t> body = r.body();
    return u->add_filter(r.flags, body.data(), uint32_t(body.size()));
  }
  std::vector<uint8_t> output() const {
    std::vector<uint8_t> all;
    for (auto& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  int pending_count() const {
    int n = 0;
    for (int32_t i = 0; i < u->pending_filters.size; i++) n += u->pending_filters[i] != nullptr;
    return n;
  }
};

std::vector<uint8_t> bytes_from(uint32_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return out;
}

TEST_F(FilterQueue, DefinesAFilterAndAppliesItWhenTheBlockIsComplete) {
  std::vector<uint8_t> original = bytes_from(1, 300);
  std::vector<uint8_t> stored = forward_delta(original.data(), original.size(), 3);
  put(bytes_from(2, 10));
  // Block 5 bytes ahead of the window position, 300 long, three channels.
  ASSERT_TRUE(add(FilterRecord().number(1).offset(5).length(300).registers({{0, 3}}).code(standard_filter_code(filter_delta))));
  ASSERT_EQ(u->filter_defs.size, 1);
  ASSERT_EQ(pending_count(), 1);
  const FilterEntry* e = u->pending_filters[0];
  EXPECT_EQ(e->block_start, 15u);
  EXPECT_EQ(e->block_length, 300u);
  EXPECT_EQ(e->program.init_regs[0], 3u);
  EXPECT_EQ(e->program.init_regs[3], kVmGlobalAddr);
  EXPECT_EQ(e->program.init_regs[4], 300u);
  EXPECT_EQ(e->program.global_data.size, 64);

  put(bytes_from(3, 5));
  put(stored);
  put(bytes_from(4, 7));
  u->flush_window();
  ASSERT_EQ(writes.size(), 3u);  // the bytes before, the filtered block, the bytes after
  std::vector<uint8_t> before = bytes_from(2, 10), gap = bytes_from(3, 5);
  before.insert(before.end(), gap.begin(), gap.end());
  EXPECT_EQ(writes[0], before);
  EXPECT_EQ(writes[1], original);
  EXPECT_EQ(writes[2], bytes_from(4, 7));
  EXPECT_EQ(u->written, 322);
  EXPECT_EQ(pending_count(), 0);
  EXPECT_EQ(u->flushed_pos, u->win_pos);
}

TEST_F(FilterQueue, FilterNumberZeroForgetsEverything) {
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(10).code(standard_filter_code(filter_e8))));
  ASSERT_TRUE(add(FilterRecord().number(2).offset(20).length(10).code(standard_filter_code(filter_delta))));
  ASSERT_TRUE(add(FilterRecord().number(1).offset(40)));  // reuse of filter 0
  ASSERT_EQ(u->filter_defs.size, 2);
  ASSERT_EQ(pending_count(), 3);
  EXPECT_EQ(u->filter_defs[0]->exec_count, 1u);

  ASSERT_TRUE(add(FilterRecord().number(0).offset(0).length(8).code(standard_filter_code(filter_upcase))));
  EXPECT_EQ(u->filter_defs.size, 1);
  EXPECT_EQ(u->def_lengths.size, 1);
  ASSERT_EQ(pending_count(), 1);
  EXPECT_EQ(u->filter_defs[0]->exec_count, 0u);
  EXPECT_EQ(u->filter_defs[0]->program.code[0].op1.data, uint32_t(filter_upcase));
  EXPECT_EQ(u->last_filter, 0);
}

TEST_F(FilterQueue, ReusesTheLastFilterAndItsLastLength) {
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(100).code(standard_filter_code(filter_e8))));
  ASSERT_TRUE(add(FilterRecord().number(2).offset(0).length(77).code(standard_filter_code(filter_e8e9))));
  // No number: filter 1 again (the last one); no length: its last length, 77.
  ASSERT_TRUE(add(FilterRecord().offset(200)));
  const FilterEntry* e = u->pending_filters[2];
  EXPECT_EQ(e->block_length, 77u);
  EXPECT_EQ(e->exec_count, 1u);
  EXPECT_EQ(e->program.init_regs[4], 77u);
  EXPECT_EQ(e->program.init_regs[5], 1u);
  EXPECT_EQ(e->program.alt_code, u->filter_defs[1]->program.code.data);
  // Filter 0 by number, no length: 100.
  ASSERT_TRUE(add(FilterRecord().number(1).offset(300)));
  EXPECT_EQ(u->pending_filters[3]->block_length, 100u);
  EXPECT_EQ(u->last_filter, 0);
  // A new definition without a length takes 0.
  ASSERT_TRUE(add(FilterRecord().number(3).offset(0).code(standard_filter_code(filter_delta))));
  EXPECT_EQ(u->pending_filters[4]->block_length, 0u);
  // Numbers past the next free one fail, and change nothing.
  EXPECT_FALSE(add(FilterRecord().number(5).offset(0)));
  EXPECT_EQ(u->last_filter, 2);
  EXPECT_EQ(pending_count(), 5);
}

TEST_F(FilterQueue, RecordsThatFailLeaveTheQueueUsable) {
  // New definitions 0, 1 and 2: code length 0, code length 0x10000, extra global data of
  // 0x10000 bytes.
  EXPECT_FALSE(add(FilterRecord().number(1).offset(0).length(4).code({})));
  FilterRecord big = FilterRecord().number(2).offset(0).length(4);
  append_varnum_bits(big.bits, 0x10000);
  EXPECT_FALSE(add(big));
  FilterRecord globals = FilterRecord().number(3).offset(0).length(4).code(standard_filter_code(filter_e8));
  globals.flags |= 0x08;
  append_varnum_bits(globals.bits, 0x10000);
  EXPECT_FALSE(add(globals));
  // The failed records left definitions and entries behind; a reset clears them.
  EXPECT_EQ(u->filter_defs.size, 3);
  EXPECT_EQ(pending_count(), 3);
  ASSERT_TRUE(add(FilterRecord().number(0).offset(0).length(4).code(standard_filter_code(filter_e8))));
  EXPECT_EQ(u->filter_defs.size, 1);
  EXPECT_EQ(pending_count(), 1);
}

TEST_F(FilterQueue, BlockStartingExactlyAtTheFlushBorderWaits) {
  ASSERT_TRUE(add(FilterRecord().number(1).offset(100).length(50).registers({{0, 1}}).code(standard_filter_code(filter_delta))));
  std::vector<uint8_t> head = bytes_from(5, 100);
  put(head);
  u->flush_window();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], head);
  EXPECT_EQ(pending_count(), 1);

  std::vector<uint8_t> original = bytes_from(6, 50);
  put(forward_delta(original.data(), 50, 1));
  u->flush_window();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], original);
}

TEST_F(FilterQueue, IncompleteBlockHoldsBackTheOutputFromItsStart) {
  ASSERT_TRUE(add(FilterRecord().number(1).offset(10).length(50).registers({{0, 2}}).code(standard_filter_code(filter_delta))));
  std::vector<uint8_t> original = bytes_from(7, 50);
  std::vector<uint8_t> stored = forward_delta(original.data(), 50, 2);
  put(bytes_from(8, 10));
  put(std::vector<uint8_t>(stored.begin(), stored.begin() + 30));
  u->flush_window();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], bytes_from(8, 10));
  EXPECT_EQ(u->flushed_pos, 10u);
  put(std::vector<uint8_t>(stored.begin() + 30, stored.end()));
  u->flush_window();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], original);
}

TEST_F(FilterQueue, ChainedFiltersOnOneBlockMakeOneWrite) {
  // Delta first, then the x86 filter over delta's output: same block, the second length
  // equal to the first output's size.
  std::vector<uint8_t> original = bytes_from(9, 400);
  for (size_t i = 0; i + 5 < original.size(); i += 23) original[i] = 0xE8;
  std::vector<uint8_t> x86;
  ASSERT_TRUE(forward_x86(original.data(), original.size(), 0, false, x86));
  std::vector<uint8_t> stored = forward_delta(x86.data(), x86.size(), 4);

  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(400).registers({{0, 4}}).code(standard_filter_code(filter_delta))));
  ASSERT_TRUE(add(FilterRecord().number(2).offset(0).length(400).code(standard_filter_code(filter_e8))));
  put(stored);
  u->flush_window();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], original);
  EXPECT_EQ(pending_count(), 0);
}

TEST_F(FilterQueue, ChainStopsAtALengthThatDiffersFromTheOutput) {
  std::vector<uint8_t> text = {'a', 2, 'b', 'c', 2, 2, 'd'};  // upcase gives 6 bytes
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(7).code(standard_filter_code(filter_upcase))));
  ASSERT_TRUE(add(FilterRecord().number(2).offset(0).length(7).code(standard_filter_code(filter_e8))));
  put(text);
  put({1, 2, 3});
  u->flush_window();
  ASSERT_GE(writes.size(), 1u);
  EXPECT_EQ(writes[0], (std::vector<uint8_t>{'a', 'B', 'c', 2, 'd'}));
  // The second entry's block (0..7) now lies behind the border: it is never applied, and
  // the rest of the window follows unfiltered.
  EXPECT_EQ(output(), (std::vector<uint8_t>{'a', 'B', 'c', 2, 'd', 1, 2, 3}));
}

TEST_F(FilterQueue, BlockWrappingTheWindowEndIsPutTogether) {
  const uint32_t start = Unpacker::kWindowSize - 20;
  u->win_pos = u->flushed_pos = start;
  std::vector<uint8_t> original = bytes_from(10, 64);
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(64).registers({{0, 1}}).code(standard_filter_code(filter_delta))));
  put(forward_delta(original.data(), 64, 1));
  EXPECT_EQ(u->win_pos, 44u);
  u->flush_window();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], original);
}

TEST_F(FilterQueue, BlockAWholeWindowTurnAheadIsSkippedOnce) {
  put(bytes_from(11, 100));
  u->flushed_pos = 50;  // 50 bytes wait; the free positions run from 100 round to 50
  // An offset reaching past the free positions lands in the waiting bytes: 60.
  const uint32_t offset = Unpacker::kWindowSize - 40;
  ASSERT_TRUE(add(FilterRecord().number(1).offset(offset).length(10).registers({{0, 1}}).code(standard_filter_code(filter_delta))));
  ASSERT_EQ(u->pending_filters[0]->block_start, 60u);
  EXPECT_TRUE(u->pending_filters[0]->next_window);
  // A block inside the free positions is not a turn ahead.
  ASSERT_TRUE(add(FilterRecord().offset(Unpacker::kWindowSize - 51)));
  EXPECT_FALSE(u->pending_filters[1]->next_window);

  u->flush_window();
  auto all = output();
  auto window = bytes_from(11, 100);
  EXPECT_EQ(all, std::vector<uint8_t>(window.begin() + 50, window.end()));
  EXPECT_FALSE(u->pending_filters[0]->next_window);
  EXPECT_EQ(pending_count(), 2);
}

TEST_F(FilterQueue, FilterOutputIsWrittenInFullPastTheLimit) {
  u->set_output_limit(30);
  std::vector<uint8_t> original = bytes_from(12, 50);
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(50).registers({{0, 1}}).code(standard_filter_code(filter_delta))));
  put(forward_delta(original.data(), 50, 1));
  put(bytes_from(13, 20));
  u->flush_window();
  // The filtered block whole; the raw bytes after it are cut at the limit (none left).
  EXPECT_EQ(output(), original);
  EXPECT_EQ(u->written, 70);
}

TEST_F(FilterQueue, FiltersSeeTheBytesWrittenBeforeTheirBlock) {
  // The x86 filter translates against the item offset of its block.
  std::vector<uint8_t> head = bytes_from(14, 1000);
  put(head);
  u->flush_window();
  std::vector<uint8_t> original = bytes_from(15, 200);
  for (size_t i = 0; i + 5 < 200; i += 11) original[i] = 0xE8;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(forward_x86(original.data(), 200, 1000, false, stored));
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(200).code(standard_filter_code(filter_e8))));
  put(stored);
  u->flush_window();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], original);
  EXPECT_EQ(vm_load32(u->filter_vm, kVmGlobalAddr + 0x24), 1000u);
  EXPECT_EQ(vm_load32(u->filter_vm, kVmGlobalAddr + 0x28), 0u);
}

TEST_F(FilterQueue, ProgramsGetTheirGlobalsRegistersAndStaticData) {
  // A program that copies globals and static data to the block and returns it in place:
  // [0] = exec count, [4] = extra global byte, [8] = R5, [12] = first static byte.
  VmAssembler a;
  a.static_data({0x5A, 0x5B});
  a.op(VM_MOV, A(0), A(kVmGlobalAddr + 0x2C));
  a.op(VM_MOVZX, R(1), A(kVmGlobalAddr + 64));
  a.op(VM_MOV, A(4), R(1));
  a.op(VM_MOV, A(8), R(5));
  a.op(VM_MOVZX, R(1), A(kVmGlobalAddr + 64 + 3));  // behind 3 extra global bytes
  a.op(VM_MOV, A(12), R(1));
  std::vector<uint8_t> code = a.assemble();

  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(16).code(code).globals({0xC1, 0xC2, 0xC3})));
  put(std::vector<uint8_t>(16, 0));
  u->flush_window();
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(16).globals({0xD1, 0xD2, 0xD3})));
  put(std::vector<uint8_t>(16, 0));
  u->flush_window();
  ASSERT_EQ(writes.size(), 2u);
  auto word = [](const std::vector<uint8_t>& w, size_t at) {
    uint32_t v;
    memcpy(&v, &w[at], 4);
    return v;
  };
  EXPECT_EQ(word(writes[0], 0), 0u);
  EXPECT_EQ(word(writes[0], 4), 0xC1u);
  EXPECT_EQ(word(writes[0], 12), 0x5Au);
  EXPECT_EQ(word(writes[1], 0), 1u);
  EXPECT_EQ(word(writes[1], 4), 0xD1u);
  EXPECT_EQ(word(writes[1], 8), 1u);
  EXPECT_EQ(word(writes[1], 12), 0x5Au);
}

TEST_F(FilterQueue, NewRecordsCloseUpTheHolesOfAppliedEntries) {
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(4).code(standard_filter_code(filter_e8))));
  ASSERT_TRUE(add(FilterRecord().offset(4)));
  ASSERT_TRUE(add(FilterRecord().offset(1000)));
  FilterEntry* third = u->pending_filters[2];
  put(bytes_from(16, 8));
  u->flush_window();  // applies the first two
  ASSERT_EQ(u->pending_filters.size, 3);
  EXPECT_EQ(u->pending_filters[0], nullptr);
  EXPECT_EQ(u->pending_filters[1], nullptr);
  EXPECT_EQ(u->pending_count, 1);
  ASSERT_TRUE(add(FilterRecord().offset(2000)));
  ASSERT_EQ(u->pending_filters.size, 2);
  EXPECT_EQ(u->pending_filters[0], third);
  EXPECT_EQ(u->pending_filters[1]->block_start, (u->win_pos + 2000) & Unpacker::kWindowMask);
  ASSERT_TRUE(add(FilterRecord().offset(3000)));
  EXPECT_EQ(u->pending_filters.size, 3);
  EXPECT_EQ(u->pending_count, 3);
}

TEST_F(FilterQueue, AHoleKeepsTwoEntriesOutOfAChainUntilTheNextRecord) {
  // A and C name the same block (20..30), with B's block (5..10) in between in the queue.
  // The first flush applies B only; until a record closes up B's hole, A and C are not
  // neighbours, so the second flush applies A alone. After a record they form a chain and
  // C runs on A's output.
  std::vector<uint8_t> original = bytes_from(17, 10);
  std::vector<uint8_t> once = forward_delta(original.data(), 10, 1);
  std::vector<uint8_t> twice = forward_delta(once.data(), 10, 1);
  for (bool record_between : {false, true}) {
    SCOPED_TRACE(record_between);
    TearDown();
    SetUp();
    writes.clear();
    ASSERT_TRUE(add(FilterRecord().number(1).offset(20).length(10).registers({{0, 1}}).code(standard_filter_code(filter_delta))));
    ASSERT_TRUE(add(FilterRecord().offset(5).length(5).registers({{0, 1}})));
    ASSERT_TRUE(add(FilterRecord().offset(20).length(10).registers({{0, 1}})));
    std::vector<uint8_t> head = bytes_from(18, 15);
    put(head);
    u->flush_window();
    ASSERT_EQ(u->pending_count, 2);
    if (record_between) {
      ASSERT_TRUE(add(FilterRecord().offset(100000)));
    }
    put(std::vector<uint8_t>(5, 0));
    put(twice);
    u->flush_window();
    std::vector<uint8_t> all = output();
    ASSERT_EQ(all.size(), 30u);
    std::vector<uint8_t> block(all.begin() + 20, all.end());
    EXPECT_EQ(block, record_between ? original : once);
    EXPECT_EQ(u->pending_count, 1);  // C, left behind; or the far record
  }
}

TEST_F(FilterQueue, FlushesWhileABlockIsIncompleteTreatNewRecordsAsAWalkWould) {
  // The flush stops at the incomplete block; a record added then, for a block a window turn
  // ahead, loses that skip at the next flush even though nothing was decoded in between.
  std::vector<uint8_t> original = bytes_from(19, 1000);
  std::vector<uint8_t> stored = forward_delta(original.data(), 1000, 1);
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(1000).registers({{0, 1}}).code(standard_filter_code(filter_delta))));
  put(std::vector<uint8_t>(stored.begin(), stored.begin() + 10));
  u->flush_window();
  EXPECT_TRUE(writes.empty());
  ASSERT_TRUE(add(FilterRecord().offset(Unpacker::kWindowSize - 5).length(3)));
  ASSERT_TRUE(u->pending_filters[1]->next_window);
  u->flush_window();
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(u->pending_filters[1]->next_window);
  put(std::vector<uint8_t>(stored.begin() + 10, stored.end()));
  u->flush_window();
  EXPECT_EQ(output(), original);
}

TEST_F(FilterQueue, RecordsBeyondTheLimitsAreDamage) {
  // Pending entries: blocks far ahead, never reached.
  for (int i = 0; i < Unpacker::kMaxPendingFilters; i++)
    ASSERT_TRUE(add(i == 0 ? FilterRecord().number(1).offset(100000).code(standard_filter_code(filter_e8))
                           : FilterRecord().offset(100000)));
  EXPECT_FALSE(add(FilterRecord().offset(100000)));
  EXPECT_EQ(u->pending_count, Unpacker::kMaxPendingFilters);
  // A reset forgets them; definitions, each applied at once so that the entries do not pile
  // up.
  ASSERT_TRUE(add(FilterRecord().number(0).offset(0).code(standard_filter_code(filter_e8))));
  put(std::vector<uint8_t>(32, 1));
  u->flush_window();
  for (int i = 1; i < Unpacker::kMaxFilterDefinitions; i++) {
    ASSERT_TRUE(add(FilterRecord().number(uint32_t(i) + 1).offset(0).code(standard_filter_code(filter_e8))));
    put(std::vector<uint8_t>(32, 1));  // enough output for the run's share of the allowance
    u->flush_window();
  }
  EXPECT_EQ(u->filter_defs.size, Unpacker::kMaxFilterDefinitions);
  EXPECT_EQ(u->pending_count, 0);
  EXPECT_FALSE(add(FilterRecord().number(uint32_t(Unpacker::kMaxFilterDefinitions) + 1).offset(0).code(standard_filter_code(filter_e8))));
  EXPECT_TRUE(add(FilterRecord().number(1).offset(0)));  // reuse is still fine
  // Interpreted byte code: 32 KiB per definition, 1 MiB in all. The standard programs do
  // not count.
  ASSERT_TRUE(add(FilterRecord().number(0).offset(0).code(standard_filter_code(filter_e8))));
  std::vector<uint8_t> big(kVmMaxLoadedCode, 0);  // checksum 0 over zeros: valid MOVs
  uint32_t n = 1;
  for (uint32_t bytes = 0; bytes + kVmMaxLoadedCode <= Unpacker::kMaxFilterCodeBytes; bytes += kVmMaxLoadedCode)
    ASSERT_TRUE(add(FilterRecord().number(++n).offset(100000).code(big)));
  EXPECT_FALSE(add(FilterRecord().number(++n).offset(100000).code(big)));
  EXPECT_TRUE(add(FilterRecord().number(++n).offset(100000).code(standard_filter_code(filter_delta))));
  EXPECT_EQ(u->filter_code_bytes, Unpacker::kMaxFilterCodeBytes);
}

TEST_F(FilterQueue, TheRunsOfAnItemShareOneAllowance) {
  // Runs of about 400,000 steps on empty blocks. The allowance is the base plus 16 steps
  // for every byte the item hands on; the run that would pass it ends the item's output.
  struct Case {
    uint32_t bytes_before;  // handed on before the blocks
    int runs;
  };
  const Case cases[] = {{0, 2}, {50000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes_before);
    TearDown();
    SetUp();
    writes.clear();
    std::vector<uint8_t> head = bytes_from(20, c.bytes_before);
    put(head);
    ASSERT_TRUE(add(FilterRecord().number(1).offset(0).code(counting_program(200000))));
    for (int i = 0; i < 9; i++) ASSERT_TRUE(add(FilterRecord().offset(0)));
    put({0x77});
    u->flush_window();
    std::vector<uint8_t> want = head;
    for (int i = 0; i < c.runs; i++) want.push_back(uint8_t(i));
    EXPECT_EQ(output(), want);
    EXPECT_TRUE(u->filters_damaged);
    EXPECT_EQ(u->pending_count, 10 - c.runs);
    // Nothing more for this item; the next one has an allowance of its own.
    u->flush_window();
    EXPECT_EQ(output(), want);
    u->reset_state(true);
    EXPECT_FALSE(u->filters_damaged);
  }
}

TEST_F(FilterQueue, ARunOutOfItsOwnStepsKeepsItsOutputAsBefore) {
  // With the item's allowance above a run's budget, a program that loops forever fails on
  // its own budget: its output is still taken, its program is disabled and the item goes
  // on.
  VmAssembler a;
  a.op(VM_MOV, A(kVmOutputSizeAddr), I(2));
  a.label("forever");
  a.op(VM_JMP, L("forever"));
  std::vector<uint8_t> head(1600000, 0x33);
  put(head);
  ASSERT_TRUE(add(FilterRecord().number(1).offset(0).length(2).code(a.assemble())));
  put({0x41, 0x42, 0x43});
  u->flush_window();
  EXPECT_FALSE(u->filters_damaged);
  EXPECT_EQ(u->filter_defs[0]->program.code[0].opcode, uint32_t(VM_RET));
  std::vector<uint8_t> all = output();
  ASSERT_EQ(all.size(), head.size() + 3);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), all.begin()));
  EXPECT_EQ(std::vector<uint8_t>(all.end() - 3, all.end()), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
}

}  // namespace
