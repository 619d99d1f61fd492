// The packing side: filter choice by file type and content, records, and round trips
// through the LZ encoder and the decoder.
#include <gtest/gtest.h>

#include <math.h>

#include <random>

#include "qel/filters/filter_encoder.h"
#include "support/lz_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Code-like bytes: a small instruction vocabulary with calls and jumps to a few hundred
// function starts inside the item.
Bytes code_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> functions(300);
  for (auto& f : functions) f = rng() % uint32_t(n);
  Bytes out;
  static const uint8_t vocab[][3] = {{0x48, 0x89, 0xC8}, {0x48, 0x8B, 0x45}, {0x83, 0xC0, 0x01}, {0x31, 0xC0, 0x90},
                                     {0x48, 0x85, 0xC0}, {0x74, 0x05, 0x90}, {0x5D, 0xC3, 0x55}, {0x48, 0x83, 0xEC}};
  while (out.size() + 8 < n) {
    uint32_t r = rng() % 12;
    if (r < 3) {
      uint8_t op = r < 2 ? 0xE8 : 0xE9;  // twice as many calls as jumps
      int64_t rel = int64_t(functions[rng() % functions.size()]) - int64_t(out.size() + 5);
      out.push_back(op);
      for (int i = 0; i < 4; i++) out.push_back(uint8_t(uint32_t(rel) >> (8 * i)));
    } else {
      const uint8_t* v = vocab[rng() % 8];
      out.insert(out.end(), v, v + 3);
      out.push_back(uint8_t(rng() % 16));
    }
  }
  out.resize(n, 0xCC);
  return out;
}

Bytes pe_file(size_t n, uint32_t seed) {
  Bytes b = code_like(n, seed);
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3C, 0x80);
  memcpy(&b[0x80], "PE\0\0", 4);
  put16(b, 0x84, 0x8664);
  return b;
}

Bytes bmp_file(int width, int height) {
  size_t row = (size_t(width) * 3 + 3) / 4 * 4;
  Bytes b(54 + row * height, 0);
  b[0] = 'B', b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, uint32_t(width));
  put32(b, 22, uint32_t(height));
  put16(b, 26, 1);
  put16(b, 28, 24);
  std::mt19937 rng(5);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint8_t* p = &b[54 + y * row + x * 3];
      p[0] = uint8_t(x * 2 + y + rng() % 4);
      p[1] = uint8_t(x + y * 3 + rng() % 4);
      p[2] = uint8_t(200 - x - y + rng() % 4);
    }
  return b;
}

Bytes wav_file(size_t frames) {
  Bytes b(44 + frames * 4, 0);
  memcpy(&b[0], "RIFF", 4);
  put32(b, 4, uint32_t(b.size() - 8));
  memcpy(&b[8], "WAVEfmt ", 8);
  put32(b, 16, 16);
  put16(b, 20, 1);            // PCM
  put16(b, 22, 2);            // stereo
  put32(b, 24, 44100);
  put32(b, 28, 44100 * 4);
  put16(b, 32, 4);
  put16(b, 34, 16);           // 16-bit
  memcpy(&b[36], "data", 4);
  put32(b, 40, uint32_t(frames * 4));
  std::mt19937 rng(6);
  for (size_t i = 0; i < frames; i++) {
    int16_t l = int16_t(9000 * sin(i * 0.031) + 3000 * sin(i * 0.0071) + int(rng() % 64));
    int16_t r = int16_t(7000 * sin(i * 0.023 + 1) + int(rng() % 64));
    put16(b, 44 + 4 * i, uint16_t(l));
    put16(b, 46 + 4 * i, uint16_t(r));
  }
  return b;
}

Bytes records_file(size_t count) {
  // Fixed 12-byte records: a counter, a slowly moving value and a small code.
  Bytes b(count * 12);
  std::mt19937 rng(7);
  uint32_t v = 1000;
  for (size_t i = 0; i < count; i++) {
    v += rng() % 50;
    put32(b, 12 * i, uint32_t(i * 3));
    put32(b, 12 * i + 4, v);
    put32(b, 12 * i + 8, uint32_t(rng() % 7));
  }
  return b;
}

struct Packed {
  size_t with, without;
};

// Packs with and without filters, decodes both, and checks both give the data back.
Packed round_trip(const Bytes& data, int level = 2) {
  Packed sizes{};
  for (bool on : {false, true}) {
    LzOptions options;
    options.level = level;
    options.threads = 1;
    LzEncoder encoder(options);
    FilterRecordState state;
    Bytes packed = encode_item_with_filters(encoder, data.data(), data.size(), false, on, state);
    lztest::MemoryUnpacker decoder;
    lztest::DecodedItem out = decoder.unpack(packed, int64_t(data.size()), false);
    EXPECT_TRUE(out.output == data) << "filters " << on;
    (on ? sizes.with : sizes.without) = packed.size();
  }
  return sizes;
}

bool has_kind(const std::vector<FilterBlock>& plan, FilterKind kind) {
  for (const FilterBlock& b : plan)
    if (b.kind == kind) return true;
  return false;
}

TEST(FilterEncoder, ExecutablesGetTheX86FilterAndPackSmaller) {
  Bytes pe = pe_file(600000, 1);
  std::vector<FilterBlock> plan = plan_filters(pe.data(), pe.size());
  ASSERT_FALSE(plan.empty());
  EXPECT_TRUE(has_kind(plan, FilterKind::x86_e8));
  EXPECT_FALSE(has_kind(plan, FilterKind::x86_e8e9));
  for (const FilterBlock& b : plan) EXPECT_LT(b.length, size_t(0x3C000));
  Packed p = round_trip(pe);
  EXPECT_LT(p.with, p.without * 95 / 100);
  // The same code without a header is recognised by its calls.
  Bytes raw = code_like(300000, 2);
  EXPECT_FALSE(plan_filters(raw.data(), raw.size()).empty());
}

TEST(FilterEncoder, ImagesSoundAndRecordsGetTheirFilters) {
  struct Case {
    const char* what;
    Bytes data;
    FilterKind kind;
  };
  const Case cases[] = {
      {"24-bit BMP", bmp_file(400, 300), FilterKind::rgb},      // rows of 1200 bytes
      {"padded BMP", bmp_file(301, 200), FilterKind::rgb},      // rows of 904 bytes
      {"PCM WAV", wav_file(150000), FilterKind::audio},
      {"fixed records", records_file(30000), FilterKind::delta},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FilterBlock> plan = plan_filters(c.data.data(), c.data.size());
    EXPECT_TRUE(has_kind(plan, c.kind));
    for (const FilterBlock& b : plan) EXPECT_LT(b.length, size_t(0x1E000));
    Packed p = round_trip(c.data);
    EXPECT_LT(p.with, p.without * 9 / 10);
  }
}

TEST(FilterEncoder, TextAndNoiseAreLeftAlone) {
  std::string text;
  std::mt19937 rng(8);
  static const char* words[] = {"the ", "filter ", "archive ", "window ", "and ", "of ", "decoder\n", "block "};
  while (text.size() < 200000) text += words[rng() % 8];
  EXPECT_TRUE(plan_filters(reinterpret_cast<const uint8_t*>(text.data()), text.size()).empty());
  Bytes noise(200000);
  for (auto& b : noise) b = uint8_t(rng());
  EXPECT_TRUE(plan_filters(noise.data(), noise.size()).empty());
}

// Text, then records, then code, 256 KiB each: the plan (whose stretches are judged on two
// threads) covers exactly the records with delta blocks and exactly the code with call
// blocks, each as one unbroken run.
TEST(FilterEncoder, MixedContentIsPlannedStretchByStretch) {
  const size_t part = 4 * 0x10000;
  std::string text;
  std::mt19937 rng(9);
  static const char* words[] = {"install ", "the ", "program ", "into ", "folder ", "now\n"};
  while (text.size() < part) text += words[rng() % 6];
  Bytes data(text.begin(), text.begin() + part);
  Bytes records = records_file(part / 12 + 1);
  data.insert(data.end(), records.begin(), records.begin() + part);
  Bytes code = code_like(part, 3);
  data.insert(data.end(), code.begin(), code.end());

  struct Span {
    size_t begin = SIZE_MAX, end = 0, bytes = 0;
  } delta, calls;
  for (const FilterBlock& b : plan_filters(data.data(), data.size())) {
    Span& s = b.kind == FilterKind::x86_e8 || b.kind == FilterKind::x86_e8e9 ? calls : delta;
    ASSERT_TRUE(&s == &calls || b.kind == FilterKind::delta) << int(b.kind);
    s.begin = std::min(s.begin, b.start);
    s.end = std::max(s.end, b.start + b.length);
    s.bytes += b.length;
  }
  EXPECT_EQ(delta.begin, part);
  EXPECT_EQ(delta.end, 2 * part);
  EXPECT_EQ(delta.bytes, part);
  EXPECT_EQ(calls.begin, 2 * part);
  EXPECT_EQ(calls.end, 3 * part);
  EXPECT_EQ(calls.bytes, part);
}

TEST(FilterEncoder, RecordsSendEachProgramOnceAndReuseIt) {
  FilterRecordState state;
  Bytes first = state.record(filter_e8, 1000, {});
  EXPECT_GT(first.size(), 53u);                 // carries the byte code
  Bytes again = state.record(filter_e8, 1000, {});
  EXPECT_EQ(again, (Bytes{0x00, 0x00}));        // flags with a 1-byte body: offset 0
  Bytes longer = state.record(filter_e8, 2000, {});
  EXPECT_EQ(longer[0] & 0xA0, 0x20);            // a new length, no number
  Bytes delta = state.record(filter_delta, 500, {{0, 4}});
  EXPECT_EQ(delta[0] & 0x90, 0x90);             // a number and registers
  Bytes back = state.record(filter_e8, 2000, {});
  EXPECT_EQ(back[0] & 0xA0, 0x80);              // number 1 again, its length kept
  EXPECT_LT(back.size(), 5u);
  state.reset();
  EXPECT_EQ(state.record(filter_e8, 2000, {}).size(), first.size());
}

TEST(FilterEncoder, SolidItemsReuseDefinitionsAcrossItems) {
  Bytes a = pe_file(200000, 3), b = pe_file(250000, 4);
  LzOptions options;
  options.level = 2;
  options.solid = true;
  options.threads = 1;
  LzEncoder encoder(options);
  FilterRecordState state;
  Bytes pa = encode_item_with_filters(encoder, a.data(), a.size(), false, true, state);
  Bytes pb = encode_item_with_filters(encoder, b.data(), b.size(), true, true, state);
  lztest::MemoryUnpacker decoder;
  EXPECT_TRUE(decoder.unpack(pa, int64_t(a.size()), false).output == a);
  EXPECT_TRUE(decoder.unpack(pb, int64_t(b.size()), true).output == b);
  EXPECT_EQ(decoder.unpacker().filter_defs.size, 1);
}

// Parts of a large item: records count their positions and the filters' offsets from the
// item's start, and x86 blocks are filtered only where absolute targets can be stored.
TEST(FilterEncoder, PartsOfAnItemUseItemOffsets) {
  Bytes code = code_like(100000, 9);
  std::vector<FilterBlock> plan = plan_filters(code.data(), code.size());
  ASSERT_TRUE(has_kind(plan, FilterKind::x86_e8));
  for (uint64_t offset : {uint64_t{0x200000}, uint64_t{0x1000000}, uint64_t{0x100000000}}) {
    SCOPED_TRACE(offset);
    Bytes part = code;
    FilterRecordState state;
    std::vector<LzFilterRecord> records = apply_filters_in_place(part.data(), part.size(), offset, plan, state);
    // R6 is the low 32 bits of the item offset: the range starts again past 4 GiB.
    bool filtered = uint32_t(offset) < 0x1000000;
    EXPECT_EQ(records.empty(), !filtered);
    EXPECT_EQ(part != code, filtered);
    for (const LzFilterRecord& r : records) EXPECT_GE(r.position, offset);
  }
}

TEST(FilterEncoder, FilterSwitchAndLevelDefault) {
  bool on = true;
  EXPECT_TRUE(parse_filter_switch("-mf-", &on));
  EXPECT_FALSE(on);
  EXPECT_TRUE(parse_filter_switch("-mf", &on));
  EXPECT_TRUE(on);
  EXPECT_FALSE(parse_filter_switch("-m5", &on));
  EXPECT_FALSE(filters_default_for_level(1));
  EXPECT_TRUE(filters_default_for_level(2));
  EXPECT_TRUE(filters_default_for_level(5));
}

}  // namespace

namespace {

// Small solid items packed as a group: two runs of items parsed apart (on two threads when
// allowed), filter records in place. They decode in sequence after an item packed alone,
// a second group follows the first, and one thread or two give the same bytes.
TEST(PackedGroups, SmallSolidItemsDecodeInSequenceWithAnyThreadCount) {
  // The second run of the first group starts with records like the leading item's: parsed
  // from the state after the leading item, it refers to their distance, which the decoder
  // no longer holds after the code of the first run.
  const Bytes lead = records_file(40000);
  std::vector<Bytes> first = {code_like(300000, 22), records_file(30000)};
  std::vector<Bytes> second = {pe_file(200000, 21), records_file(20000), pe_file(160000, 24), code_like(70000, 25)};
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    Bytes packed_by[2];
    for (int threads : {1, 2}) {
      LzOptions options;
      options.level = level;
      options.threads = threads;
      LzEncoder encoder(options);
      FilterRecordState state;
      std::vector<Bytes> packed;
      packed.push_back(encode_item_with_filters(encoder, lead.data(), lead.size(), false, true, state));
      encoder.set_solid(true);
      for (const std::vector<Bytes>* items : {&first, &second}) {
        std::vector<Bytes> copies = *items;
        std::vector<LzEncoder::GroupItem> group;
        for (Bytes& c : copies)
          group.push_back({c.data(), c.size(), apply_filters_in_place(c.data(), c.size(), 0, plan_filters(c.data(), c.size()), state)});
        for (Bytes& p : encoder.encode_solid_group(group)) packed.push_back(std::move(p));
      }
      lztest::MemoryUnpacker decoder;
      std::vector<const Bytes*> originals = {&lead};
      for (const Bytes& b : first) originals.push_back(&b);
      for (const Bytes& b : second) originals.push_back(&b);
      ASSERT_EQ(packed.size(), originals.size());
      for (size_t i = 0; i < packed.size(); i++) {
        EXPECT_TRUE(decoder.unpack(packed[i], int64_t(originals[i]->size()), i > 0).output == *originals[i])
            << "threads " << threads << ", item " << i;
        packed_by[threads - 1].insert(packed_by[threads - 1].end(), packed[i].begin(), packed[i].end());
      }
    }
    EXPECT_TRUE(packed_by[0] == packed_by[1]);
  }
}

}  // namespace
