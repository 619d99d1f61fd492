// Entries of the fast loop's decoding tables, made from the format's constant tables.
#include "unpack/lz_fast_tables.h"

#include "unpack/lz_tables.h"

namespace lz {

static_assert(15 + 5 < 32 && 15 + 14 < 32, "T fits in 5 bits");
// V of a length entry lies between -(2^15 << 7) (a 15-bit code with at most 7 extra bits)
// and 512: it fits in 24 bits.
static_assert(length_extra[27] < 8 && short_extra[7] < 8, "at most 7 extra bits after a length code");
// V of a distance entry from the tables (codes of at most kDistBits bits, at most 14 extra
// bits) lies between -2^24 and 2^22: it fits in 26 bits.
static_assert(dist_slots.base[59] + 1 < (1u << 22), "distance bases fit in 22 bits");
static_assert(dist_slots.extra[9] == 3 && dist_slots.extra[10] == 4, "slots above 9 have a low code");
static_assert(dist_slots.extra[59] - 4 <= 14 && kDistBits + 14 <= 24, "V of table entries fits in 26 bits");
constexpr bool low_code_bases_are_multiples_of_16() {
  for (int slot = 10; slot < 60; slot++)
    if (dist_slots.base[slot] % 16 != 0) return false;
  return true;
}
static_assert(low_code_bases_are_multiples_of_16(), "slots above 9 leave the low four bits to the low code");
static_assert(length_base[27] + 3 < 512 && short_base[7] + 1 < 512, "values fit in 9 bits");

namespace {

// A length entry: value = base + the X extra bits after a code of `length` bits.
uint32_t length_entry(uint32_t flags, uint32_t base, uint32_t length, uint32_t code, uint32_t x) {
  return (length + x) | kNotLiteral | flags | ((base - (code << x)) << 8);
}

}  // namespace

uint32_t main_entry(uint32_t symbol, uint32_t length, uint32_t code) {
  if (symbol < 256) return length | (symbol << 8);
  if (symbol >= 271) {
    const uint32_t k = symbol - 271;
    return length_entry(kIsLength, length_base[k] + 3u, length, code, length_extra[k]);
  }
  if (symbol >= 263) {
    const uint32_t k = symbol - 263;
    return length_entry(kIsShort, short_base[k] + 1u, length, code, short_extra[k]);
  }
  return length | kNotLiteral | (symbol << 8);
}

uint32_t replen_entry(uint32_t symbol, uint32_t length, uint32_t code) {
  return length_entry(kIsLength, length_base[symbol] + 2u, length, code, length_extra[symbol]);
}

uint32_t dist_entry(uint32_t slot, uint32_t length, uint32_t code) {
  const uint32_t e = dist_slots.extra[slot];
  if (slot > 9) {
    const uint32_t x = e - 4;
    return (length + x) | kLowFromCode | (((dist_slots.base[slot] >> 4) - (code << x)) << 6);
  }
  return (length + e) | ((dist_slots.base[slot] + 1u - (code << e)) << 6);
}

void build_fast_tables(const HuffTable& main, const HuffTable& dist, const HuffTable& replen,
                       LzFastTables* out) {
  fill_lookup(main, kMainBits, out->main, kLengthTree, main_entry);
  fill_lookup(dist, kDistBits, out->dist, kDistTree, dist_entry);
  fill_lookup(replen, kRepLenBits, out->replen, kLengthTree, replen_entry);
}

}  // namespace lz
