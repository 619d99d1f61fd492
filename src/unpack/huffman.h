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
// tree for longer codes.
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

// count <= kMaxHuffSymbols; only the low 4 bits of each length are used.
void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t count);

// The comparison tree: the smallest L in 1..14 with b < limits[L] (15 if none), where b is
// the peek value with its lowest bit cleared. limits[15] is never consulted.
inline uint32_t decode_symbol(BitReader& reader, const HuffTable& table) {
  uint32_t b = reader.peek16() & 0xFFFE;
  const uint32_t* lim = table.limits;
  int length;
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
  reader.skip_bits(length);
  uint32_t k = table.first_index[length] + ((b - lim[length - 1]) >> (16 - length));
  if (k >= table.symbol_count) k = 0;
  return table.symbols[k];
}

inline uint32_t decode_symbol_fast(BitReader& reader, const HuffTable& table) {
  uint32_t entry = table.quick[reader.peek16() >> (16 - kQuickBits)];
  if (entry != 0) {
    reader.skip_bits(static_cast<int>(entry >> 12));
    return entry & 0xFFF;
  }
  return decode_symbol(reader, table);
}
