// Filter records inside LZ streams (symbol 257), decoded with the plain and fast paths.
#include <gtest/gtest.h>

#include "filters/filter_record.h"
#include "qel/filters/standard_code.h"
#include "qel/filters/transforms.h"
#include "unpack/lz_stream_helpers.h"

namespace {

using namespace lztest;

void put_record(LzStreamWriter& w, const FilterRecord& r) {
  w.main.put(w.bits, 257);
  for (uint8_t b : r.whole()) w.bits.put(b, 8);
}

void put_literals(LzStreamWriter& w, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) w.literal(b);
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> sample(uint32_t seed, size_t n, int e8_every = 0) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  if (e8_every)
    for (size_t i = 0; i + 5 < n; i += 1 + rng() % e8_every) out[i] = 0xE8;
  return out;
}

TEST(LzFilters, StandardFilterRecordsDecodeTheirBlocks) {
  std::vector<uint8_t> head = sample(1, 300), code = sample(2, 2000, 20), tail = sample(3, 50);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(forward_x86(code.data(), code.size(), 300, false, stored));

  LzStreamWriter w;
  w.tables(uniform_lengths());
  put_literals(w, head);
  put_record(w, FilterRecord().number(1).offset(0).length(2000).code(standard_filter_code(filter_e8)));
  put_literals(w, stored);
  put_literals(w, tail);
  w.end_of_block(true, false);
  DecodedItem out = decode_both(w.finish_item());
  EXPECT_EQ(out.output, concat(concat(head, code), tail));
  EXPECT_EQ(out.written, 2350);
}

TEST(LzFilters, FarOffsetsAndEveryBodyLengthForm) {
  // Body lengths 1..6 (in the flags), 7..262 (one more byte) and above (16 bits): a
  // definition with a long byte-code program, reuses with one-byte bodies, and extra
  // global data long enough for the 16-bit form.
  VmAssembler a;  // XORs every byte of the block with the first extra global byte
  a.op(VM_MOVZX, R(2), A(kVmGlobalAddr + 64));
  a.op(VM_MOV, R(0), I(0));
  a.label("loop");
  a.op(VM_CMP, R(0), R(4));
  a.op(VM_JAE, L("done"));
  a.opb(VM_XOR, M(0), R(2));
  a.op(VM_INC, R(0));
  a.op(VM_JMP, L("loop"));
  a.label("done");
  std::vector<uint8_t> program = a.assemble();
  std::vector<uint8_t> globals(400, 0x5A);

  std::vector<uint8_t> raw = sample(4, 258 + 7), block = sample(5, 64);
  std::vector<uint8_t> xored = block;
  for (auto& b : xored) b ^= 0x5A;

  LzStreamWriter w;
  w.tables(uniform_lengths());
  FilterRecord define = FilterRecord().number(1).offset(7, true).length(64).code(program).globals(globals);
  ASSERT_GT(define.body().size(), 262u);
  put_record(w, define);
  put_literals(w, raw);  // the block starts 258 + 7 bytes ahead
  put_literals(w, xored);
  FilterRecord again = FilterRecord().offset(0);  // same filter, same length, no globals
  ASSERT_EQ(again.body().size(), 1u);
  put_record(w, again);
  put_literals(w, block);  // XOR with the stale global byte, still 0x5A in the memory
  w.end_of_block(true, false);
  DecodedItem out = decode_both(w.finish_item());
  EXPECT_EQ(out.output, concat(concat(raw, block), xored));
}

TEST(LzFilters, SolidItemsKeepDefinitionsAndNonSolidOnesForgetThem) {
  std::vector<uint8_t> first = sample(6, 500, 10), second = sample(7, 700, 10);
  std::vector<uint8_t> stored1, stored2;
  ASSERT_TRUE(forward_x86(first.data(), first.size(), 0, true, stored1));
  ASSERT_TRUE(forward_x86(second.data(), second.size(), 0, true, stored2));

  LzStreamWriter w;
  w.tables(uniform_lengths());
  put_record(w, FilterRecord().number(1).offset(0).length(500).code(standard_filter_code(filter_e8e9)));
  put_literals(w, stored1);
  w.end_of_block(true, false);  // the next item goes on without a table header
  std::vector<uint8_t> item1 = w.finish_item();
  put_record(w, FilterRecord().number(1).offset(0).length(700));
  put_literals(w, stored2);
  w.end_of_block(true, false);
  std::vector<uint8_t> item2 = w.finish_item();

  // The same reuse in a non-solid item names a filter that no longer exists.
  LzStreamWriter fresh;
  fresh.tables(uniform_lengths());
  fresh.literal('x');
  put_record(fresh, FilterRecord().number(1).offset(0).length(700));
  put_literals(fresh, stored2);
  fresh.end_of_block(true, false);
  std::vector<uint8_t> item3 = fresh.finish_item();

  for (bool fast : {false, true}) {
    MemoryUnpacker m(fast);
    EXPECT_EQ(m.unpack(item1, 1 << 20, false).output, first);
    DecodedItem out = m.unpack(item2, 1 << 20, true);
    EXPECT_EQ(out.output, second);
    EXPECT_EQ(m.unpacker().filter_defs[0]->exec_count, 1u);
    EXPECT_EQ(m.unpack(item3, 1 << 20, false).output, text_bytes("x"));
  }
}

TEST(LzFilters, FailedRecordEndsTheItemWithWhatCameBefore) {
  LzStreamWriter w;
  w.tables(uniform_lengths());
  w.literal('a');
  w.literal('b');
  put_record(w, FilterRecord().number(5).offset(0));  // filter 4 of none
  w.literal('c');
  DecodedItem out = decode_both(w.finish_item());
  EXPECT_EQ(out.output, text_bytes("ab"));
}

TEST(LzFilters, RecordsOnEmptyBlocksBuyNoMoreWorkThanTheItemsOutput) {
  // Twenty runs of about 400,000 steps each on empty blocks, for two bytes of output: the
  // item's allowance covers two, and its output ends where the third would run.
  LzStreamWriter w;
  w.tables(uniform_lengths());
  w.literal('a');
  put_record(w, FilterRecord().number(1).offset(0).code(counting_program(200000)));
  for (int i = 0; i < 19; i++) put_record(w, FilterRecord().offset(0));
  w.literal('z');
  w.end_of_block(true, false);
  DecodedItem out = decode_both(w.finish_item());
  EXPECT_EQ(out.output, (std::vector<uint8_t>{'a', 0, 1}));
}

TEST(LzFilters, FilteredBlockIsWrittenWhollyPastTheLimit) {
  std::vector<uint8_t> original = sample(8, 100);
  LzStreamWriter w;
  w.tables(uniform_lengths());
  put_record(w, FilterRecord().number(1).offset(0).length(100).registers({{0, 1}}).code(standard_filter_code(filter_delta)));
  put_literals(w, forward_delta(original.data(), 100, 1));
  put_literals(w, sample(9, 50));
  w.end_of_block(true, false);
  DecodedItem out = decode_both(w.finish_item(), 10);
  EXPECT_EQ(out.output, original);  // the whole block, none of the raw bytes after it
  EXPECT_EQ(out.written, 150);
}

TEST(LzFilters, RecordsSpanningInputRefills) {
  // 20,000 literals, then a record whose body (about 60,000 bytes of global data) runs
  // past the end of the input buffer, then the block.
  VmAssembler a;  // writes the global byte at 64 + 100 into the first byte of the block
  a.op(VM_MOV, A(0), A(kVmGlobalAddr + 64 + 100), true);
  std::vector<uint8_t> globals(60000);
  for (size_t i = 0; i < globals.size(); i++) globals[i] = uint8_t(i * 13);
  std::vector<uint8_t> head = sample(10, 20000), block = sample(11, 32);

  LzStreamWriter w;
  w.tables(uniform_lengths());
  put_literals(w, head);
  put_record(w, FilterRecord().number(1).offset(0).length(32).code(a.assemble()).globals(globals));
  put_literals(w, block);
  put_literals(w, sample(12, 40000));
  w.end_of_block(true, false);
  DecodedItem out = decode_both(w.finish_item());
  std::vector<uint8_t> want = concat(concat(head, block), sample(12, 40000));
  want[20000] = globals[100];
  EXPECT_EQ(out.output, want);
}

}  // namespace
