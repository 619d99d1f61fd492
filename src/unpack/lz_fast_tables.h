// Decoding tables of the LZ fast loop: one lookup gives a code's length together with what
// its symbol means (a literal byte, a match length with its extra bits, a short match
// distance, a distance slot with its base and extra bits), so that a step takes the code
// and its extra bits with one shift.
//
// The tables are indexed by the next kMainBits (kDistBits, kRepLenBits) bits of the stream
// and filled from the codes of the table set by fill_lookup (huffman.h): an index gives
// the symbol and code length that the comparison tree gives for every stream that starts
// with those bits. Longer codes and patterns no code covers have entries with T = 0: the
// loop then decodes through the tree and makes the entry for that symbol and length with
// the same functions.
#pragma once

#include <stdint.h>

#include "unpack/huffman.h"

namespace lz {

constexpr int kMainBits = 12;
constexpr int kDistBits = 10;
constexpr int kRepLenBits = 10;

// Length entries (main and repeat-length codes):
//   bits 0-4    T: bits to take, the code length plus the extra bits; 0: the tree decides
//   bit 5       not a literal (set in tree entries too)
//   bit 6       a length: V + the T bits as a number (match symbols 271..298, and every
//               symbol of the repeat-length code)
//   bit 7       a short match (symbols 263..270): distance = V + the T bits as a number
//   bits 8-31   V, signed: the literal byte or the symbol (256..262); for lengths and
//               short matches the length or distance base minus the code shifted past
//               the extra bits, so that adding the T bits adds the extra bits to the base
constexpr uint32_t kEntryBitsMask = 0x1F;
constexpr uint32_t kNotLiteral = 0x20;
constexpr uint32_t kIsLength = 0x40;
constexpr uint32_t kIsShort = 0x80;
constexpr uint32_t kLengthTree = kNotLiteral;

inline uint32_t entry_bits(uint32_t entry) { return entry & kEntryBitsMask; }
inline uint32_t entry_value(uint32_t entry) { return static_cast<uint32_t>(static_cast<int32_t>(entry) >> 8); }

// The entry of a main symbol (0..298) with a code of `length` bits whose value is `code`.
uint32_t main_entry(uint32_t symbol, uint32_t length, uint32_t code);
// The entry of a repeat-length symbol (0..27).
uint32_t replen_entry(uint32_t symbol, uint32_t length, uint32_t code);

// Distance entries:
//   bits 0-4    T: bits to take, the code length plus the X extra bits of the slot (the
//               slot's extra bits, less the four that the low-distance code gives for
//               slots above 9); 0: the tree decides
//   bit 5       the low four bits of the distance come from the low-distance code after
//               the T bits (slots above 9)
//   bits 6-31   V, signed: V plus the T bits as a number is the distance, or with bit 5
//               the distance without its low four bits and without the + 1 (their bases
//               are multiples of 16). V is the slot's base (+ 1, or / 16) less the code
//               shifted past the extra bits; a code of 0 leaves the base alone.
constexpr uint32_t kLowFromCode = 0x20;
constexpr uint32_t kDistTree = 0;

inline uint32_t dist_value(uint32_t entry) { return static_cast<uint32_t>(static_cast<int32_t>(entry) >> 6); }

// The entry of a distance slot (0..59) with a code of `length` bits whose value is `code`.
uint32_t dist_entry(uint32_t slot, uint32_t length, uint32_t code);

struct LzFastTables {
  uint32_t main[1 << kMainBits];
  uint32_t dist[1 << kDistBits];
  uint32_t replen[1 << kRepLenBits];
};

// Fills the three tables from the codes of a table set.
void build_fast_tables(const HuffTable& main, const HuffTable& dist, const HuffTable& replen, LzFastTables* out);

}  // namespace lz
