/*
 * Builds a canonical decoding table from code lengths. It counts the codes of each length, derives
 * each length's left-aligned limit and first index, and lists the symbols by length. With
 * with_quick it also fills the quick table through fill_lookup.
 */
#include "unpack/huffman.h"

static_assert(kMaxHuffSymbols < 4096, "quick entries hold the symbol in 12 bits");
static_assert(kQuickBits <= 14, "quick lengths must lie where the tree compares limits");

void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t count, bool with_quick) {
  uint32_t length_count[16] = {};
  for (uint32_t i = 0; i < count; i++) length_count[lengths[i] & 0x0F]++;
  // A length of 0 gives a symbol no code, so those symbols are kept out of the limits and indexes.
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
    // Left-aligns the next free code to 16 bits: a single symbol of length 1 gives n = 2 and a
    // limit of 2 << 14 = 0x8000.
    uint32_t limit = n << (15 - length);
    // Over-subscribed lengths push limits past 16 bits, so they are capped.
    table->limits[length] = limit > 0xFFFF ? 0xFFFF : limit;
    table->first_index[length] = table->first_index[length - 1] + length_count[length - 1];
    next[length] = table->first_index[length];
  }
  for (uint32_t i = 0; i < count; i++) {
    int length = lengths[i] & 0x0F;
    if (length != 0) table->symbols[next[length]++] = i;
  }
  table->symbol_count = count;

  if (!with_quick) return;
  fill_lookup(*table, kQuickBits, table->quick, static_cast<uint16_t>(0),
              [](uint32_t symbol, uint32_t length, uint32_t) { return static_cast<uint16_t>((length << 12) | symbol); });
}

__attribute__((noinline)) uint32_t tree_decode_outlined(const HuffTable& table, uint32_t v, uint32_t* length_out) {
  return tree_decode(table, v, length_out);
}
