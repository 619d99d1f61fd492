// Prefix-code tables described only by their code lengths.
//
// Codes are canonical: shorter codes come first, and within one length the symbols are
// in increasing order. A table is built from any list of lengths: over-subscribed,
// incomplete and empty codes all give a table, and bit patterns that no code covers
// decode by a fixed rule (the symbol at index 0 of `symbols`).
//
// Two decoders give identical results: decode_symbol walks a fixed comparison tree over
// the length limits (the reference), decode_symbol_fast looks up codes of up to
// `quick_bits` bits in a table indexed by the next quick_bits bits and falls back to the
// tree for longer codes. The LZ decoder's fast loop reads the same quick entries from its
// own bit buffer.
#pragma once

#include <stdint.h>

#include "unpack/bit_reader.h"

// The largest alphabet is the main one of the LZ decoder (299 symbols).
constexpr uint32_t kMaxHuffSymbols = 299;
// Quick table sizes: the default, and the largest a table may be built with (the main
// alphabet of the LZ decoder, where most of the decoding time goes).
constexpr int kQuickBits = 10;
constexpr int kMaxQuickBits = 12;

// Quick entries: (length << 12) | symbol for a code of at most quick_bits bits. Symbols
// 256 and above have bit 8 set, literals (0..255) never do, and neither does any entry
// for a code that only the tree can decode: kQuickTree has length 0 and bit 8 set, so
// that one bit test tells a literal from everything else.
constexpr uint32_t kQuickTree = 0x01FF;
constexpr uint32_t kQuickNotLiteral = 0x0100;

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
  // Bits that index `quick` (kQuickBits unless built otherwise).
  int quick_bits;
  // Indexed by the top quick_bits bits of the peek value: see the quick entries above.
  uint16_t quick[1 << kMaxQuickBits];
};

// count <= kMaxHuffSymbols; only the low 4 bits of each length are used. quick_bits is
// 1..kMaxQuickBits.
void build_huff_table(const uint8_t* lengths, HuffTable* table, uint32_t count, int quick_bits = kQuickBits);

// The comparison tree on the 16-bit peek value v: the code length is the smallest L in
// 1..14 with b < limits[L] (15 if none), where b is v with its lowest bit cleared;
// limits[15] is never consulted. Stores the length and returns the symbol.
inline uint32_t tree_decode(const HuffTable& table, uint32_t v, int* length_out) {
  uint32_t b = v & 0xFFFE;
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
  *length_out = length;
  uint32_t k = table.first_index[length] + ((b - lim[length - 1]) >> (16 - length));
  if (k >= table.symbol_count) k = 0;
  return table.symbols[k];
}

// The reference decoder: one peek, the tree, then the code's bits are consumed.
inline uint32_t decode_symbol(BitReader& reader, const HuffTable& table) {
  int length;
  uint32_t symbol = tree_decode(table, reader.peek16(), &length);
  reader.skip_bits(length);
  return symbol;
}

inline uint32_t decode_symbol_fast(BitReader& reader, const HuffTable& table) {
  uint32_t v = reader.peek16();
  uint32_t entry = table.quick[v >> (16 - table.quick_bits)];
  if (entry >> 12) {
    reader.skip_bits(static_cast<int>(entry >> 12));
    return entry & 0xFFF;
  }
  int length;
  uint32_t symbol = tree_decode(table, v, &length);
  reader.skip_bits(length);
  return symbol;
}
