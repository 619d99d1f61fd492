// Prefix-code tables described only by their code lengths.
//
// Codes are canonical: shorter codes come first, and within one length the symbols are
// in increasing order. A table is built from any list of lengths: over-subscribed,
// incomplete and empty codes all give a table, and bit patterns that no code covers
// decode by a fixed rule (the symbol at index 0 of `symbols`).
//
// Two decoders give identical results: decode_symbol walks a fixed comparison tree over
// the length limits (the reference), decode_symbol_fast looks up codes of up to
// kQuickBits bits in a table indexed by the next kQuickBits bits and falls back to the
// tree for longer codes. The LZ decoder's fast loop builds wider tables of its own from
// the same codes (fill_lookup).
#pragma once

#include <stdint.h>

#include "unpack/bit_reader.h"

// The largest alphabet is the main one of the LZ decoder (299 symbols).
constexpr uint32_t kMaxHuffSymbols = 299;
constexpr int kQuickBits = 10;

struct HuffTable {
  uint32_t symbol_count;
  // limits[L]: the left-aligned 16-bit code value just past the last code of length L
  // or less, capped at 0xFFFF; limits[0] is 0. Never decreasing.
  uint32_t limits[16];
  // first_index[L]: index in `symbols` of the first symbol with code length L.
  uint32_t first_index[16];
  // Symbols with a non-zero length, by length and then by value; the rest of the first
  // symbol_count entries is 0.
  uint32_t symbols[kMaxHuffSymbols];
  // Indexed by the top kQuickBits bits of the peek value: (length << 12) | symbol for a
  // code of at most kQuickBits bits, 0 when the tree must decide.
  uint16_t quick[1 << kQuickBits];
};

// count <= kMaxHuffSymbols; only the low 4 bits of each length are used. Without
// with_quick the quick entries are left as they were, and only decode_symbol may read the
// table.
void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t count, bool with_quick = true);

// The comparison tree on the 16-bit peek value v: the code length is the smallest L in
// 1..14 with b < limits[L] (15 if none), where b is v with its lowest bit cleared;
// limits[15] is never consulted. Stores the length and returns the symbol.
inline uint32_t tree_decode(const HuffTable& table, uint32_t v, uint32_t* length_out) {
  uint32_t b = v & 0xFFFE;
  const uint32_t* lim = table.limits;
  uint32_t length;
  if (b < lim[8]) {
    if (b < lim[4]) {
      if (b < lim[2])
        length = b < lim[1] ? 1 : 2;
      else
        length = b < lim[3] ? 3 : 4;
    } else {
      if (b < lim[6])
        length = b < lim[5] ? 5 : 6;
      else
        length = b < lim[7] ? 7 : 8;
    }
  } else {
    if (b < lim[12]) {
      if (b < lim[10])
        length = b < lim[9] ? 9 : 10;
      else
        length = b < lim[11] ? 11 : 12;
    } else {
      if (b < lim[14])
        length = b < lim[13] ? 13 : 14;
      else
        length = 15;
    }
  }
  *length_out = length;
  uint32_t k = table.first_index[length] + ((b - lim[length - 1]) >> (16 - length));
  if (k >= table.symbol_count) k = 0;
  return table.symbols[k];
}

// tree_decode as a call, for the paths that need it rarely (codes longer than a lookup
// table covers): one copy instead of one per place.
uint32_t tree_decode_outlined(const HuffTable& table, uint32_t v, uint32_t* length_out);

// The reference decoder: one peek, the tree, then the code's bits are consumed.
inline uint32_t decode_symbol(BitReader& reader, const HuffTable& table) {
  uint32_t length;
  uint32_t symbol = tree_decode(table, reader.peek16(), &length);
  reader.skip_bits(static_cast<int>(length));
  return symbol;
}

inline uint32_t decode_symbol_fast(BitReader& reader, const HuffTable& table) {
  uint32_t v = reader.peek16();
  uint32_t entry = table.quick[v >> (16 - kQuickBits)];
  if (entry != 0) {
    reader.skip_bits(static_cast<int>(entry >> 12));
    return entry & 0xFFF;
  }
  uint32_t length;
  uint32_t symbol = tree_decode(table, v, &length);
  reader.skip_bits(static_cast<int>(length));
  return symbol;
}

// Fills a lookup table indexed by the next `bits` bits (bits <= 14): for each code of at
// most `bits` bits, the run of indexes that start with it gets make(symbol, length, code),
// code being those first `length` bits; the indexes after the last run (longer codes, or
// patterns no code covers) get `tree`.
//
// For L <= bits, limits[L - 1] and limits[L] are multiples of 2^(16 - L) (or capped, which
// no peek value with its lowest bit cleared reaches), so every peek value with the same
// top `bits` bits falls in the same interval [limits[L - 1], limits[L]) and the tree
// gives it the same symbol and length.
template <typename Entry, typename Make>
void fill_lookup(const HuffTable& table, int bits, Entry* lookup, Entry tree, Make make) {
  const int shift = 16 - bits;
  uint32_t filled = 0;  // lookup[0, filled) is set
  for (int length = 1; length <= bits; length++) {
    const uint32_t low = table.limits[length - 1];
    if (low == 0xFFFF) break;  // every peek value stops at a shorter length
    const uint32_t high = table.limits[length] == 0xFFFF ? 0x10000 : table.limits[length];
    const uint32_t span = 1u << (bits - length);  // lookup entries per code
    uint32_t k = table.first_index[length];
    for (uint32_t b = low; b < high; b += 1u << (16 - length), k++) {
      const Entry entry =
          make(table.symbols[k < table.symbol_count ? k : 0], static_cast<uint32_t>(length), b >> (16 - length));
      Entry* at = lookup + (b >> shift);
      for (uint32_t j = 0; j < span; j++) at[j] = entry;
    }
    filled = high >> shift;
  }
  for (uint32_t i = filled; i < (1u << bits); i++) lookup[i] = tree;
}
