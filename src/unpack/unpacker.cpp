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

// The LZ step needs far less than the input margin: 15 + 5 bits of length, 15 + 14 + 15
// bits of distance, plus the three-byte peek (the table reader's needs are checked in
// unpacker_setup.cpp).
static_assert(224 + 3 + 31 + 2 == Unpacker::kFlushRoom, "the longest LZ match");

void Unpacker::unpack(int version, bool solid) {
  if (version != 29 && version != 36) return;
  reset_state(solid);
  if (!refill_input()) return;
  if ((!solid || !tables_valid) && !read_tables()) return;
  decode_loop();
}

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
    if (fast_paths && block_mode == block_lz && run_fast_lz()) continue;
    StepResult result = block_mode == block_lz ? lz_step() : fast_paths ? ppm_step<true>() : ppm_step<false>();
    if (result == step_next) continue;
    if (result == step_stop) return;
    break;
  }
  flush_window();
}

// One step, checked by the decoding loop before it. The fast paths run most steps in the
// fast loop; the few left here decode the main, distance and repeat-length codes through
// the tree (those tables have no quick entries).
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
        uint32_t low = decode(lowdist_table);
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
    return copy_match(len, dist) ? step_next : step_stop;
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
    return copy_match(2, dist) ? step_next : step_stop;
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
    return copy_match(len, dist) ? step_next : step_stop;
  }

  if (s == 258) {  // the last match again; nothing before the first match
    if (last_len == 0) return step_next;
    return copy_match(last_len, last_dist) ? step_next : step_stop;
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
  if (!make_room(len)) return false;
  uint32_t src = (win_pos - dist) & kWindowMask;
  if (fast_paths && len < kWindowSize && win_pos < kWindowSize - len && src < kWindowSize - len) {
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
