// PpmModel: the context model of PPM blocks.
//
// A context is the string of the last few bytes; for each context the model keeps the
// symbols seen after it with their frequencies. A symbol is coded in the longest context
// that holds it: every longer context on the way codes an escape, after which the
// symbols already tried there are masked out. Contexts with one symbol (binary
// contexts) code "this symbol or not" with an adaptive probability instead of counts;
// the escape frequency of the other contexts is estimated from secondary statistics
// (SEE). After each symbol the contexts that did not know it learn it, and the contexts
// of the new position are built on demand from the text area (raw symbols).
//
// The model is shared by the decoder (decode_char, driving a RangeDecoder) and the
// encoder of the author tool, which drives its encoder through the same coding steps
// (ppm_coding.h), so both sides make every decision the same way.
//
// All links are positions in the allocator's arena (see ppm_allocator.h). The model
// checks every context and state-array position it is about to follow against the arena,
// so that a stream that drives the model somewhere unexpected ends the item instead of
// reading outside the arena.
#pragma once

#include <stdint.h>

#include "unpack/ppm_allocator.h"
#include "unpack/range_decoder.h"

// A symbol of a context: the byte, its frequency, and the context that follows it (or a
// position in the text area while that context is not built).
struct __attribute__((packed)) PpmState {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};
static_assert(sizeof(PpmState) == 6, "a state is 6 bytes, two per unit");

// One unit. With one symbol the state itself lives at offset 2 (over freq_total and stats).
struct __attribute__((packed)) PpmContext {
  uint16_t stat_count;  // symbols seen in this context
  uint16_t freq_total;  // stat_count > 1: sum of the frequencies plus the escape count
  uint32_t stats;       // stat_count > 1: position of stat_count states
  uint32_t suffix;      // the context one order lower; 0 for the root
  PpmState* single() { return reinterpret_cast<PpmState*>(reinterpret_cast<uint8_t*>(this) + 2); }
};
static_assert(sizeof(PpmContext) == UnitAllocator::kUnit, "a context is one unit");

// Adaptive escape estimate: the mean is summ >> shift.
struct SeeContext {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
  uint32_t mean() {
    uint32_t r = static_cast<uint32_t>(summ >> shift);
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  void update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
  static constexpr int kPeriodBits = 7;
};

class PpmModel {
 public:
  static constexpr int kMaxOrder = 64;
  static constexpr int kMaxFreq = 124;
  static constexpr uint32_t kBinScale = 1u << 14;
  static constexpr int kInterval = 128;  // 2^7: adaptation period of binary probabilities

  uint32_t cur_ctx = 0;      // context used for the next symbol
  uint32_t top_ctx = 0;      // highest-order context of the current position
  PpmState* found = nullptr; // state of the last symbol (null after an escape)
  int masked_count = 0;      // symbols of the current search already excluded
  int esc_init = 0;          // initial escape count of a binary context that grows
  int order_drop = 0;        // how far below top_ctx the current symbol was found
  int max_order = 0;
  int bin_run = 0, bin_run_init = 0;  // run of successful binary predictions
  uint8_t mask_gen = 0;      // a symbol is masked when masked[symbol] == mask_gen
  int last_hit = 0;          // the last binary or first-symbol prediction succeeded
  int high_sym_flag = 0;     // 8 when the previous symbol was 0x40 or above
  uint8_t masked[256] = {};
  // The fast path's view of the masks: live[symbol] is 0 when masked[symbol] == mask_gen,
  // else 0xFFFF (16 bits: a count ANDed with it needs no widening). The fast path keeps
  // both; restart_model and clear_masks reset it.
  uint16_t live[256] = {};
  uint8_t ns_to_see[256] = {}, ns_to_bin[256] = {}, sym_flag[256] = {};
  uint16_t bin_prob[128][64] = {};
  SeeContext see[25][16] = {};
  SeeContext see_dummy = {};
  RangeDecoder coder;
  UnitAllocator alloc;

  PpmModel() = default;
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Whether the model can code (an arena exists and a model was started in it).
  bool usable() const { return alloc.arena_size != 0 && cur_ctx != 0; }
  // Builds the fixed tables and starts an empty model of the given order (2..64) in the
  // arena, which must exist.
  void start_model(int order);
  // Frees the arena; the model is unusable until the next start.
  void stop() {
    alloc.stop();
    cur_ctx = top_ctx = 0;
    found = nullptr;
  }
  // The next byte from `coder`, or -1 on a data error: the plain form, through the coding
  // steps that the encoder shares.
  int decode_char();
  // The same with identical results on every stream, faster (ppm_fast_decode.cpp).
  int decode_char_fast();

  // --- The pieces the coding steps are made of (ppm_coding.h) -----------------------------
  PpmContext* ctx(uint32_t pos) const { return reinterpret_cast<PpmContext*>(alloc.at(pos)); }
  PpmState* states(uint32_t pos) const { return reinterpret_cast<PpmState*>(alloc.at(pos)); }
  // A context or state array may start above the text area and at most at heap_end, and
  // an array must end inside the arena.
  bool valid_context(uint32_t pos) const { return pos > alloc.text_pos && pos <= alloc.heap_end; }
  bool valid_states(uint32_t pos, uint32_t count) const {
    return valid_context(pos) && pos + 6 * count <= alloc.block_size();
  }
  // A unit at pos lies inside the heap block. Suffix and successor links of a context that
  // was built over raw text (which the model allows) can hold any value; they are checked
  // with this before they are read.
  bool readable(uint32_t pos) const { return pos <= alloc.block_size() - UnitAllocator::kUnit && alloc.block_size() != 0; }
  void restart_model();
  void rescale(PpmContext* c);
  void update_model();
  void clear_masks() {
    for (uint8_t& m : masked) m = 0;
    mask_gen = 1;
    unmask_live();
  }
  void unmask_live() { __builtin_memset(live, 0xFF, sizeof live); }

 private:
  uint32_t create_successors(bool skip, PpmState* p1);
  // The state of `symbol` in context c (null when c does not hold it).
  PpmState* find_state(PpmContext* c, uint8_t symbol);
};
