// The parts of the decoder that run once per item or per block, kept apart from the
// decoding loop so that they can be compiled for size: construction and the per-item
// reset, and the table header that opens each block (the code lengths of an LZ block, or
// the hand-over to a PPM block).
#include "unpack/unpacker.h"

#include "platform/runtime.h"

// The table reader checks for 25 valid bytes before the level lengths (at most 160 bits)
// and for 5 before each code-length symbol (at most 22 bits).
static_assert(Unpacker::kInputMargin >= 25, "the table reader relies on the input margin");

Unpacker::Unpacker(UnpackIO* data_path)
    : input_end(0),
      input_border(0),
      io(data_path),
      window(nullptr),
      win_pos(0),
      flushed_pos(0),
      main_table{},
      dist_table{},
      lowdist_table{},
      replen_table{},
      level_table{},
      fast_tables{},
      prev_lengths{},
      tables_valid(false),
      recent_dists{},
      last_dist(0),
      last_len(0),
      low_dist_repeat(0),
      prev_low_dist(0),
      block_mode(block_lz),
      ppm_escape(2),
      output_limit(0),
      written(0) {
  // Until the first table header every code is empty. The fast loop's tables must be
  // built even then: it reads them without looking at symbol_count.
  build_tables(prev_lengths);
}

Unpacker::~Unpacker() {
  mem_free_large(window, kWindowSize);
  reset_filters();
  free_ppm();
}

void Unpacker::init() {
  if (!window) {
    // Distances that reach before the first byte ever written read zeros.
    window = static_cast<uint8_t*>(mem_alloc_large_or_die(kWindowSize, true));
  }
  reset_state(false);
}

void Unpacker::reset_state(bool solid) {
  if (!solid) {
    tables_valid = false;
    for (uint32_t& d : recent_dists) d = 0;
    last_dist = 0;
    last_len = 0;
    for (uint8_t& l : prev_lengths) l = 0;
    win_pos = 0;
    flushed_pos = 0;
    ppm_escape = 2;
    reset_filters();
  }
  input.byte_pos = 0;
  input.bit_pos = 0;
  written = 0;
  // The filters' allowance is per item.
  filter_steps = 0;
  filter_credit = 0;
  filters_damaged = false;
  stalled = false;
  input_end = 0;
  input_border = 0;
}

bool Unpacker::end_of_block() {
  uint32_t v = input.peek16();
  bool new_file, new_table;
  if (v & 0x8000) {  // 1: a new table follows, same file
    new_file = false;
    new_table = true;
    input.skip_bits(1);
  } else {  // 0 x: the item's data ends; x: the next item starts with a table
    new_file = true;
    new_table = (v & 0x4000) != 0;
    input.skip_bits(2);
  }
  tables_valid = !new_table;
  if (new_file) return false;
  return read_tables();
}

bool Unpacker::read_tables() {
  if (input.byte_pos > input_end - 25 && !refill_input()) return false;
  input.skip_bits((8 - input.bit_pos) & 7);
  uint32_t v = input.peek16();
  if (v & 0x8000) {
    block_mode = block_ppm;
    return ppm_init_block();
  }
  block_mode = block_lz;
  prev_low_dist = 0;
  low_dist_repeat = 0;
  // Bit 14 set: the lengths that follow are added (modulo 16) to the previous ones.
  if (!(v & 0x4000)) {
    for (uint8_t& l : prev_lengths) l = 0;
  }
  input.skip_bits(2);

  // Code lengths of the code-length alphabet: 4 bits each; 15 is followed by 4 bits Z,
  // where Z = 0 means a length of 15 and any other Z means Z + 2 zero lengths.
  uint8_t level_lengths[kLevelSymbols];
  for (int i = 0; i < kLevelSymbols;) {
    uint32_t length = input.peek16() >> 12;
    input.skip_bits(4);
    if (length == 15) {
      uint32_t zeros = input.peek16() >> 12;
      input.skip_bits(4);
      if (zeros == 0) {
        level_lengths[i++] = 15;
      } else {
        for (uint32_t n = zeros + 2; n > 0 && i < kLevelSymbols; n--) level_lengths[i++] = 0;
      }
    } else {
      level_lengths[i++] = static_cast<uint8_t>(length);
    }
  }
  build_huff_table(level_lengths, &level_table, kLevelSymbols);

  uint8_t lengths[kTableLengths];
  // The bit position in the buffer, kept apart from the reader while the lengths are read.
  uint32_t pos = static_cast<uint32_t>(input.byte_pos) * 8 + static_cast<uint32_t>(input.bit_pos);
  for (int i = 0; i < kTableLengths;) {
    if (static_cast<int32_t>(pos >> 3) > input_end - 5) {
      input.byte_pos = static_cast<int32_t>(pos >> 3);
      input.bit_pos = static_cast<int32_t>(pos & 7);
      if (!refill_input()) return false;
      pos = static_cast<uint32_t>(input.byte_pos) * 8 + static_cast<uint32_t>(input.bit_pos);
    }
    // One look at the next 25 bits or more serves the symbol (at most 15 bits) and the
    // count bits after it (at most 7); the four bytes lie before input_end.
    uint32_t w;
    __builtin_memcpy(&w, input.buffer + (pos >> 3), 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    w <<= pos & 7;
    uint32_t used;
    uint32_t s = fast_paths ? level_table.quick[w >> (32 - kQuickBits)] : 0;
    if (s != 0) {
      used = s >> 12;
      s &= 0xFFF;
    } else {
      s = tree_decode_outlined(level_table, w >> 16, &used);
    }
    w <<= used;
    if (s < 16) {
      lengths[i] = static_cast<uint8_t>((s + prev_lengths[i]) & 15);
      i++;
    } else {
      // 16, 17: the previous length 3..10 or 11..138 times; 18, 19: as many zero lengths.
      uint32_t n;
      if ((s & 1) == 0) {
        n = (w >> 29) + 3;
        used += 3;
      } else {
        n = (w >> 25) + 11;
        used += 7;
      }
      if (s < 18 && i == 0) return false;  // there is no previous length
      const uint8_t length = s < 18 ? lengths[i - 1] : 0;
      do {
        lengths[i++] = length;
      } while (--n > 0 && i < kTableLengths);
    }
    pos += used;
  }
  input.byte_pos = static_cast<int32_t>(pos >> 3);
  input.bit_pos = static_cast<int32_t>(pos & 7);
  tables_valid = true;
  if (input.byte_pos > input_end) return false;

  build_tables(lengths);
  __builtin_memcpy(prev_lengths, lengths, kTableLengths);
  return true;
}

void Unpacker::build_tables(const uint8_t* lengths) {
  const uint8_t* at = lengths;
  // Only the fast loop's own tables serve these three codes; the low-distance code is
  // read through its quick entries.
  build_huff_table(at, &main_table, kMainSymbols, false);
  at += kMainSymbols;
  build_huff_table(at, &dist_table, kDistSymbols, false);
  at += kDistSymbols;
  build_huff_table(at, &lowdist_table, kLowDistSymbols);
  at += kLowDistSymbols;
  build_huff_table(at, &replen_table, kRepLenSymbols, false);
  lz::build_fast_tables(main_table, dist_table, replen_table, &fast_tables);
}
