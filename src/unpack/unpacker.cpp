#include "unpack/unpacker.h"

#include "extract/unpack_io.h"
#include "platform/runtime.h"
#include "unpack/lz_tables.h"
#include "unpack/window_copy.h"

using lz::dist_slots;
using lz::length_base;
using lz::length_extra;
using lz::short_base;
using lz::short_extra;

// The table reader checks for 25 valid bytes before the level lengths (at most 160 bits)
// and for 5 before each code-length symbol (at most 22 bits); the LZ step needs far less
// than the margin: 15 + 5 bits of length, 15 + 14 + 15 bits of distance, plus the
// three-byte peek.
static_assert(Unpacker::kInputMargin >= 25, "the table reader relies on the input margin");
static_assert(224 + 3 + 31 + 2 == Unpacker::kFlushRoom, "the longest LZ match");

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
      written(0),
      fast_paths(true) {
  // Until the first table header every code is empty. The fast loop's tables must be
  // built even then: it reads them without looking at symbol_count.
  build_tables(prev_lengths);
}

Unpacker::~Unpacker() {
  mem_free(window);
  reset_filters();
  free_ppm();
}

void Unpacker::init() {
  if (!window) {
    window = static_cast<uint8_t*>(mem_alloc_or_die(kWindowSize));
    // Distances that reach before the first byte ever written read zeros.
    __builtin_memset(window, 0, kWindowSize);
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

void Unpacker::unpack(int version, bool solid) {
  if (version != 29 && version != 36) return;
  reset_state(solid);
  if (!refill_input()) return;
  if ((!solid || !tables_valid) && !read_tables()) return;
  if (fast_paths)
    decode_loop<true>();
  else
    decode_loop<false>();
}

template <bool kFast>
void Unpacker::decode_loop() {
  for (;;) {
    win_pos &= kWindowMask;
    if (input.byte_pos > input_border && !refill_input()) break;
    if (flush_due()) {
      flush_window();
      if (written > output_limit || filters_damaged) return;  // no final flush
    }
    // The fast loop runs as many steps as it can without these checks; the loop then
    // checks again before the next step. It leaves edge cases to lz_step.
    if (kFast && block_mode == block_lz && run_fast_lz()) continue;
    StepResult result = block_mode == block_ppm ? ppm_step<kFast>() : lz_step<kFast>();
    if (result == step_next) continue;
    if (result == step_stop) return;
    break;
  }
  flush_window();
}

template <bool kFast>
uint32_t Unpacker::decode(const HuffTable& table) {
  return kFast ? decode_symbol_fast(input, table) : decode_symbol(input, table);
}

// One step, checked by the decoding loop before it. The fast paths run most steps in the
// fast loop; the few left here decode the main, distance and repeat-length codes through
// the tree (those tables have no quick entries).
template <bool kFast>
Unpacker::StepResult Unpacker::lz_step() {
  uint32_t s = decode_symbol(input, main_table);
  if (s < 256) {
    window[win_pos++] = static_cast<uint8_t>(s);
    return step_next;
  }

  if (s >= 271) {  // match: length slot, distance slot, extra bits
    uint32_t k = s - 271;
    uint32_t len = length_base[k] + 3u;
    if (int e = length_extra[k]) {
      len += input.peek16() >> (16 - e);
      input.skip_bits(e);
    }
    uint32_t d = decode_symbol(input, dist_table);
    uint32_t dist = dist_slots.base[d] + 1;
    int e = dist_slots.extra[d];
    if (e > 0 && d > 9) {
      // Slots above 9 carry at least 4 extra bits; the low four come from the low-distance
      // code (or repeat the previous low-distance symbol).
      if (e > 4) {
        dist += (input.peek16() >> (20 - e)) << 4;
        input.skip_bits(e - 4);
      }
      if (low_dist_repeat > 0) {
        low_dist_repeat--;
        dist += static_cast<uint32_t>(prev_low_dist);
      } else {
        uint32_t low = decode<kFast>(lowdist_table);
        if (low == 16) {
          low_dist_repeat = 15;
          dist += static_cast<uint32_t>(prev_low_dist);
        } else {
          dist += low;
          prev_low_dist = static_cast<int>(low);
        }
      }
    } else if (e > 0) {
      dist += input.peek16() >> (16 - e);
      input.skip_bits(e);
    }
    if (dist >= 0x2000) {
      len++;
      if (dist >= 0x40000) len++;
    }
    recent_dists[3] = recent_dists[2];
    recent_dists[2] = recent_dists[1];
    recent_dists[1] = recent_dists[0];
    recent_dists[0] = dist;
    last_dist = dist;
    last_len = len;
    return copy_match_using<kFast>(len, dist) ? step_next : step_stop;
  }

  if (s >= 263) {  // short match of length 2
    uint32_t k = s - 263;
    int e = short_extra[k];
    uint32_t dist = short_base[k] + 1u + (input.peek16() >> (16 - e));
    input.skip_bits(e);
    recent_dists[3] = recent_dists[2];
    recent_dists[2] = recent_dists[1];
    recent_dists[1] = recent_dists[0];
    recent_dists[0] = dist;
    last_dist = dist;
    last_len = 2;
    return copy_match_using<kFast>(2, dist) ? step_next : step_stop;
  }

  if (s >= 259) {  // reuse of recent distance n, moved to the front
    uint32_t n = s - 259;
    uint32_t dist = recent_dists[n];
    for (uint32_t i = n; i > 0; i--) recent_dists[i] = recent_dists[i - 1];
    recent_dists[0] = dist;
    uint32_t k = decode_symbol(input, replen_table);
    uint32_t len = length_base[k] + 2u;
    if (int e = length_extra[k]) {
      len += input.peek16() >> (16 - e);
      input.skip_bits(e);
    }
    last_dist = dist;
    last_len = len;
    return copy_match_using<kFast>(len, dist) ? step_next : step_stop;
  }

  if (s == 258) {  // the last match again; nothing before the first match
    if (last_len == 0) return step_next;
    return copy_match_using<kFast>(last_len, last_dist) ? step_next : step_stop;
  }

  if (s == 257) return read_filter_lz() ? step_next : step_leave;

  return end_of_block() ? step_next : step_leave;  // 256
}

bool Unpacker::make_room(uint32_t len) {
  // The loop keeps kFlushRoom positions free before each step, which covers every LZ step
  // except a 260-byte match into exactly 260 free positions; PPM matches reach 287 bytes.
  // A copy that would reach the waiting bytes (or fill the window up to them, which would
  // look like an empty window) hands them on first.
  if (flushed_pos != win_pos && len >= ((flushed_pos - win_pos) & kWindowMask)) {
    flush_window();
    if (written > output_limit || filters_damaged) return false;
  }
  return true;
}

bool Unpacker::copy_match(uint32_t len, uint32_t dist) {
  return fast_paths ? copy_match_using<true>(len, dist) : copy_match_using<false>(len, dist);
}

template <bool kFast>
bool Unpacker::copy_match_using(uint32_t len, uint32_t dist) {
  if (!make_room(len)) return false;
  uint32_t src = (win_pos - dist) & kWindowMask;
  if (kFast && len < kWindowSize && win_pos < kWindowSize - len && src < kWindowSize - len) {
    // Neither position reaches the window end during the copy: no masking.
    lz::copy_unmasked(window, win_pos, src, len);
    win_pos += len;
    return true;
  }
  for (uint32_t i = 0; i < len; i++) {
    window[win_pos] = window[src & kWindowMask];
    src++;
    win_pos = (win_pos + 1) & kWindowMask;
  }
  return true;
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
  return fast_paths ? read_tables_using<true>() : read_tables_using<false>();
}

template <bool kFast>
bool Unpacker::read_tables_using() {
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
  for (int i = 0; i < kTableLengths;) {
    if (input.byte_pos > input_end - 5 && !refill_input()) return false;
    uint32_t s = decode<kFast>(level_table);
    if (s < 16) {
      lengths[i] = static_cast<uint8_t>((s + prev_lengths[i]) & 15);
      i++;
    } else if (s < 18) {  // repeat the previous length 3..10 or 11..138 times
      uint32_t n;
      if (s == 16) {
        n = (input.peek16() >> 13) + 3;
        input.skip_bits(3);
      } else {
        n = (input.peek16() >> 9) + 11;
        input.skip_bits(7);
      }
      if (i == 0) return false;  // there is no previous length
      for (; n > 0 && i < kTableLengths; n--, i++) lengths[i] = lengths[i - 1];
    } else {  // 3..10 or 11..138 zero lengths
      uint32_t n;
      if (s == 18) {
        n = (input.peek16() >> 13) + 3;
        input.skip_bits(3);
      } else {
        n = (input.peek16() >> 9) + 11;
        input.skip_bits(7);
      }
      for (; n > 0 && i < kTableLengths; n--, i++) lengths[i] = 0;
    }
  }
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

bool Unpacker::refill_input() {
  int32_t avail = input_end - input.byte_pos;
  if (avail < 0) return false;
  // The unread tail moves to the front only once half the buffer is consumed.
  if (input.byte_pos > BitReader::kBufferSize / 2) {
    if (avail > 0) __builtin_memmove(input.buffer, input.buffer + input.byte_pos, static_cast<size_t>(avail));
    input.byte_pos = 0;
    input_end = avail;
  }
  // Multiples of 16 bytes, so that encrypted data decrypts in whole blocks.
  uint32_t count = static_cast<uint32_t>(BitReader::kBufferSize - input_end) & ~15u;
  int n = io->read_packed(input.buffer + input_end, count);
  if (n > 0) input_end += n;
  input_border = input_end - kInputMargin;
  return n != -1;
}

void Unpacker::write_limited(const uint8_t* data, uint32_t size) {
  filter_credit += size;
  if (written < output_limit) {
    int64_t left = output_limit - written;
    io->write_unpacked(data, static_cast<int64_t>(size) < left ? size : static_cast<uint32_t>(left));
  }
  written += size;
}

void Unpacker::write_area(uint32_t start, uint32_t end) {
  if (end < start) {
    write_limited(window + start, kWindowSize - start);
    write_limited(window, end);
  } else {
    write_limited(window + start, end - start);
  }
}

void Unpacker::flush_window() {
  if (filters_damaged) return;  // the item's output has ended
  if (stalled && win_pos == stall_win_pos && flushed_pos == stall_flushed_pos) {
    // Nothing was decoded since the flush that stopped: this one would stop at the same
    // block, having only cleared next_window of the records added since (they lie behind
    // that block in the queue). A stream of records without data costs no walks.
    for (int32_t i = stall_tail; i < pending_filters.size; i++)
      if (pending_filters[i]) pending_filters[i]->next_window = false;
    stall_tail = pending_filters.size;
    return;
  }
  stalled = false;
  uint32_t border = flushed_pos;
  if (!write_filtered_blocks(&border)) {
    flushed_pos = border;
    if (!filters_damaged && !walk_skipped_turn) {
      stalled = true;
      stall_win_pos = win_pos;
      stall_flushed_pos = border;
      stall_tail = pending_filters.size;
    }
    return;
  }
  write_area(border, win_pos);
  flushed_pos = win_pos;
}
