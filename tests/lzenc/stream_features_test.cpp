// Features of the packed stream that only some inputs bring out: distances near the window
// size, recent distances and symbol 258, table reuse and delta headers across solid items,
// filter records, and the shift of the position count.
#include <gtest/gtest.h>

#include "qel/lz/block_coder.h"
#include "qel/lz/lz_encoder.h"
#include "step_decoder.h"
#include "support/lz_decode.h"
#include "test_data.h"

namespace {

std::vector<std::vector<uint8_t>> encode_all(LzEncoder& encoder, const std::vector<std::vector<uint8_t>>& items) {
  std::vector<std::vector<uint8_t>> packed;
  for (const auto& item : items) packed.push_back(encoder.encode_item(item.data(), item.size()));
  return packed;
}

void check_all(const std::vector<std::vector<uint8_t>>& items,
               const std::vector<std::vector<uint8_t>>& packed, bool solid, StepDecoder* dec) {
  lztest::MemoryUnpacker unpacker;
  for (size_t i = 0; i < items.size(); i++) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec->decode_item(packed[i], solid, &out)) << "item " << i << ": " << dec->error;
    EXPECT_TRUE(out == items[i]) << "item " << i;
    lztest::DecodedItem item = unpacker.unpack(packed[i], static_cast<int64_t>(items[i].size()), solid);
    EXPECT_TRUE(item.output == items[i]) << "item " << i;
  }
}

// A block of random bytes repeated just inside the window's reach, with other data between
// (records, cheap to search): only a match at a distance close to 4 MiB makes the second
// copy cheap.
TEST(StreamFeatures, DataLargerThanTheWindowUsesTheFarEnd) {
  std::vector<uint8_t> data = random_bytes(60000, 21);
  std::vector<uint8_t> middle = structured_bytes(0x400000 - 61000, 22);
  data.insert(data.end(), middle.begin(), middle.end());
  std::vector<uint8_t> copy(data.begin(), data.begin() + 60000);
  data.insert(data.end(), copy.begin(), copy.end());
  std::vector<uint8_t> tail = random_bytes(30000, 23);
  data.insert(data.end(), tail.begin(), tail.end());
  std::vector<uint8_t> without_copy(data.begin(), data.begin() + 0x400000 - 1000);
  without_copy.insert(without_copy.end(), tail.begin(), tail.end());
  for (int level : {1, 4}) {
    LzOptions options;
    options.level = level;
    LzEncoder encoder(options);
    std::vector<uint8_t> packed = encoder.encode_item(data.data(), data.size());
    std::vector<uint8_t> packed_without = encoder.encode_item(without_copy.data(), without_copy.size());
    StepDecoder dec;
    check_all({data}, {packed}, false, &dec);
    // The second copy of the random block costs next to nothing.
    EXPECT_LT(packed.size(), packed_without.size() + 2000) << "level " << level;
  }
}

TEST(StreamFeatures, RecordsUseRecentDistancesAndRepeatSymbol) {
  std::vector<uint8_t> data = structured_bytes(200000, 31);
  for (int level = 1; level <= 5; level++) {
    LzOptions options;
    options.level = level;
    LzEncoder encoder(options);
    std::vector<uint8_t> packed = encoder.encode_item(data.data(), data.size());
    StepDecoder dec;
    check_all({data}, {packed}, false, &dec);
    EXPECT_GT(dec.recent_reuses, 0) << "level " << level;
    EXPECT_GT(dec.repeat_last, 0) << "level " << level;
  }
}

// Pieces of 48 bytes copied from places 16-byte aligned in a random base: every match
// distance has the same low four bits, the case for the low-distance repeat code.
TEST(StreamFeatures, EqualLowDistanceBitsUseTheRepeatCode) {
  std::vector<uint8_t> data = random_bytes(65536, 91);
  uint64_t seed = 92;
  for (int k = 0; k < 600; k++) {
    size_t from = (next_random(seed) % 4000) * 16;
    std::vector<uint8_t> piece(data.begin() + from, data.begin() + from + 48);
    data.insert(data.end(), piece.begin(), piece.end());
  }
  for (int level : {1, 5}) {
    LzOptions options;
    options.level = level;
    LzEncoder encoder(options);
    std::vector<uint8_t> packed = encoder.encode_item(data.data(), data.size());
    StepDecoder dec;
    check_all({data}, {packed}, false, &dec);
    EXPECT_GT(dec.low_repeats, 10) << "level " << level;
  }
}

TEST(StreamFeatures, SolidItemsReuseTablesOrSendDeltaHeaders) {
  std::vector<std::vector<uint8_t>> items;
  for (int i = 0; i < 6; i++) items.push_back(text_bytes(20000 + i * 1000, 40 + i));
  for (int level : {1, 3, 5}) {
    LzOptions options;
    options.level = level;
    options.solid = true;
    LzEncoder encoder(options);
    auto packed = encode_all(encoder, items);
    StepDecoder dec;
    check_all(items, packed, true, &dec);
    LzStats stats = encoder.stats();
    // Similar items: most of them go on with the tables they find, or change them a little.
    EXPECT_GE(stats.reused_tables + stats.delta_headers, 3u) << "level " << level;
    EXPECT_EQ(static_cast<uint64_t>(dec.headers), stats.blocks - stats.reused_tables) << "level " << level;
    EXPECT_EQ(static_cast<uint64_t>(dec.delta_headers), stats.delta_headers) << "level " << level;
  }
}

TEST(StreamFeatures, FilterRecordsArePlacedAtTheirPositions) {
  std::vector<uint8_t> data = text_bytes(30000, 51);
  std::vector<LzFilterRecord> records = {
      {0, lz::encode_filter_record(0x80, {1, 2, 3})},
      {12345, lz::encode_filter_record(0x20, std::vector<uint8_t>(40, 0xAB))},
      {12345, lz::encode_filter_record(0x00, std::vector<uint8_t>(300, 0xCD))},
      {30000, lz::encode_filter_record(0x00, {9})},
  };
  EXPECT_EQ(records[1].bytes[0], 0x26);  // 40 bytes: length code 6, then 40 - 7
  EXPECT_EQ(records[1].bytes[1], 33);
  EXPECT_EQ(records[2].bytes[0], 0x07);  // 300 bytes: length code 7, then 16 bits
  for (int level : {1, 4}) {
    LzOptions options;
    options.level = level;
    LzEncoder encoder(options);
    std::vector<uint8_t> packed = encoder.encode_item(data.data(), data.size(), records);
    StepDecoder dec;
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec.decode_item(packed, false, &out)) << dec.error;
    EXPECT_TRUE(out == data);
    ASSERT_EQ(dec.records.size(), records.size());
    for (size_t i = 0; i < records.size(); i++) {
      EXPECT_EQ(dec.records[i].position, records[i].position) << i;
      EXPECT_TRUE(dec.records[i].bytes == records[i].bytes) << i;
    }
  }
}

TEST(StreamFeatures, PositionCountShiftKeepsMatchesAcrossIt) {
  // Solid items with the shift threshold set low: the count is shifted while the text item
  // is coded, and the next item, a copy of it, finds its matches across the shift.
  std::vector<uint8_t> filler = structured_bytes(8500000, 61);
  std::vector<uint8_t> text = text_bytes(200000, 62);
  std::vector<std::vector<uint8_t>> items = {filler, text, text};
  for (int level : {2, 4}) {
    LzOptions options;
    options.level = level;
    options.solid = true;
    options.rebase_at = 8700000;
    LzEncoder encoder(options);
    auto packed = encode_all(encoder, items);
    EXPECT_EQ(encoder.stats().rebases, 1u);
    StepDecoder dec;
    check_all(items, packed, true, &dec);
    EXPECT_LT(packed[2].size() * 20, packed[1].size()) << "level " << level;
  }
}

}  // namespace
