#include "unpack/huffman.h"

static_assert(kMaxHuffSymbols <= (kQuickTree & 0xFFF), "no symbol looks like kQuickTree");
static_assert(kMaxHuffSymbols <= 0x200, "symbols from 256 on have bit 8 set");
static_assert(kMaxQuickBits <= 14, "quick lengths must lie where the tree compares limits");

void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t count, int quick_bits) {
  uint32_t length_count[16] = {};
  for (uint32_t i = 0; i < count; i++) length_count[lengths[i] & 0x0F]++;
  length_count[0] = 0;

  for (uint32_t i = 0; i < count; i++) table->symbols[i] = 0;
  uint32_t next[16];
  table->limits[0] = 0;
  table->first_index[0] = 0;
  next[0] = 0;
  // After step L, n is the first free code of length L + 1 (canonical assignment). It
  // stays far below 2^32: at most 299 symbols, 15 doublings.
  uint32_t n = 0;
  for (int length = 1; length < 16; length++) {
    n = 2 * (n + length_count[length]);
    uint32_t limit = n << (15 - length);
    table->limits[length] = limit > 0xFFFF ? 0xFFFF : limit;
    table->first_index[length] = table->first_index[length - 1] + length_count[length - 1];
    next[length] = table->first_index[length];
  }
  for (uint32_t i = 0; i < count; i++) {
    int length = lengths[i] & 0x0F;
    if (length != 0) table->symbols[next[length]++] = i;
  }
  table->symbol_count = count;

  // Quick entries. For L <= quick_bits, limits[L - 1] and limits[L] are multiples of
  // 2^(16 - L) (or capped, which no masked peek value reaches), so every peek value with
  // the same top quick_bits bits falls in the same interval [limits[L - 1], limits[L])
  // and decodes the same symbol with the same length as the tree. Each length fills one
  // run of entries; whatever lies beyond the last run is left to the tree.
  table->quick_bits = quick_bits;
  const int shift = 16 - quick_bits;
  const uint32_t entries = 1u << quick_bits;
  uint16_t* quick = table->quick;
  uint32_t filled = 0;  // entries [0, filled) are set
  for (int length = 1; length <= quick_bits; length++) {
    uint32_t low = table->limits[length - 1];
    if (low == 0xFFFF) break;  // every peek value stops at a shorter length
    uint32_t high = table->limits[length] == 0xFFFF ? 0x10000 : table->limits[length];
    // One entry per code of this length covers 2^(quick_bits - length) quick entries.
    const uint32_t span = 1u << (quick_bits - length);
    uint32_t k = table->first_index[length];
    for (uint32_t b = low; b < high; b += 1u << (16 - length), k++) {
      uint16_t entry = static_cast<uint16_t>((length << 12) | table->symbols[k < count ? k : 0]);
      uint16_t* at = quick + (b >> shift);
      for (uint32_t j = 0; j < span; j++) at[j] = entry;
    }
    filled = high >> shift;
  }
  for (uint32_t i = filled; i < entries; i++) quick[i] = kQuickTree;
}
