#include "qel/lz/table_header.h"

#include <string.h>

#include "qel/lz/huffman.h"

namespace lz {

namespace {

constexpr int kRepeatShort = 16;  // repeat the previous length 3..10 times (3 extra bits)
constexpr int kRepeatLong = 17;   // 11..138 times (7 extra bits)
constexpr int kZerosShort = 18;   // 3..10 zero lengths
constexpr int kZerosLong = 19;    // 11..138 zero lengths

struct Sequence {
  int count = 0;
  uint8_t symbols[kTableLengths];
  uint8_t extra[kTableLengths];
};

// Cheapest run-length coding of `lengths` over `base` (what each plain level symbol is
// added to), for the given level-symbol costs in bits.
void choose_sequence(const uint8_t* lengths, const uint8_t* base, const uint32_t* cost,
                     Sequence* seq) {
  constexpr uint32_t kInf = 0xFFFFFFFFu;
  uint32_t best[kTableLengths + 1];
  uint16_t step[kTableLengths + 1];  // run length that reaches this position
  uint8_t via[kTableLengths + 1];    // symbol used for it
  for (int i = 0; i <= kTableLengths; i++) best[i] = kInf;
  best[0] = 0;
  for (int i = 0; i < kTableLengths; i++) {
    if (best[i] == kInf) continue;
    int plain = (lengths[i] - base[i]) & 15;
    if (cost[plain] != kInf && best[i] + cost[plain] < best[i + 1]) {
      best[i + 1] = best[i] + cost[plain];
      step[i + 1] = 1;
      via[i + 1] = static_cast<uint8_t>(plain);
    }
    // Runs of the previous final length (not available at position 0) and of zeros.
    for (int kind = 0; kind < 2; kind++) {
      int value;
      int sym_short, sym_long;
      if (kind == 0) {
        if (i == 0) continue;
        value = lengths[i - 1];
        sym_short = kRepeatShort;
        sym_long = kRepeatLong;
      } else {
        value = 0;
        sym_short = kZerosShort;
        sym_long = kZerosLong;
      }
      int run = 0;
      while (i + run < kTableLengths && run < 138 && lengths[i + run] == value) run++;
      for (int n = 3; n <= run; n++) {
        int sym = n <= 10 ? sym_short : sym_long;
        if (cost[sym] == kInf) continue;
        uint32_t c = best[i] + cost[sym] + (n <= 10 ? 3 : 7);
        if (c < best[i + n]) {
          best[i + n] = c;
          step[i + n] = static_cast<uint16_t>(n);
          via[i + n] = static_cast<uint8_t>(sym);
        }
      }
    }
  }
  // Walk back and reverse.
  int count = 0;
  uint8_t rsym[kTableLengths], rext[kTableLengths];
  for (int i = kTableLengths; i > 0; i -= step[i]) {
    rsym[count] = via[i];
    rext[count] = static_cast<uint8_t>(step[i] - (step[i] <= 10 ? 3 : 11));
    count++;
  }
  seq->count = count;
  for (int k = 0; k < count; k++) {
    seq->symbols[k] = rsym[count - 1 - k];
    seq->extra[k] = rext[count - 1 - k];
  }
}

// Bits of the 20 level lengths: 4 each, 15 escaped with a zero nibble, and runs of 3..17
// zero lengths as 15 followed by the run length minus 2.
uint32_t level_lengths_bits(const uint8_t* level) {
  uint32_t bits = 0;
  for (int i = 0; i < kLevelSymbols;) {
    if (level[i] == 0) {
      int run = 0;
      while (i + run < kLevelSymbols && level[i + run] == 0) run++;
      if (run >= 3) {
        int n = run > 17 ? 17 : run;
        bits += 8;
        i += n;
        continue;
      }
    }
    bits += level[i] == 15 ? 8 : 4;
    i++;
  }
  return bits;
}

void plan_mode(const uint8_t* lengths, const uint8_t* base, TableHeaderPlan* plan) {
  // Start from flat costs, then let the level code and the run choice settle.
  uint32_t cost[kLevelSymbols];
  for (int s = 0; s < kLevelSymbols; s++) cost[s] = s < 16 ? 4 : 6;
  Sequence seq;
  uint32_t best_bits = 0xFFFFFFFFu;
  for (int round = 0; round < 3; round++) {
    choose_sequence(lengths, base, cost, &seq);
    uint32_t freqs[kLevelSymbols] = {0};
    for (int k = 0; k < seq.count; k++) freqs[seq.symbols[k]]++;
    uint8_t level[kLevelSymbols];
    build_code_lengths(freqs, kLevelSymbols, kMaxCodeLength, level);
    uint32_t bits = 2 + level_lengths_bits(level);
    for (int k = 0; k < seq.count; k++) {
      int s = seq.symbols[k];
      bits += level[s];
      if (s >= 16) bits += (s == kRepeatShort || s == kZerosShort) ? 3 : 7;
    }
    if (bits < best_bits) {
      best_bits = bits;
      plan->bits = bits;
      plan->symbol_count = seq.count;
      memcpy(plan->symbols, seq.symbols, seq.count);
      memcpy(plan->extra, seq.extra, seq.count);
      memcpy(plan->level_lengths, level, kLevelSymbols);
    }
    // Unused level symbols cost a little more than the longest used one, so that a later
    // round may still pick them up if that pays.
    int longest = 0;
    for (int s = 0; s < kLevelSymbols; s++) longest = level[s] > longest ? level[s] : longest;
    for (int s = 0; s < kLevelSymbols; s++) cost[s] = level[s] ? level[s] : longest + 2;
  }
}

}  // namespace

void plan_table_header(const uint8_t* lengths, const uint8_t* prev_lengths, bool allow_delta,
                       TableHeaderPlan* plan) {
  static const uint8_t kZero[kTableLengths] = {0};
  plan_mode(lengths, kZero, plan);
  plan->delta = false;
  if (allow_delta) {
    TableHeaderPlan delta;
    plan_mode(lengths, prev_lengths, &delta);
    if (delta.bits < plan->bits) {
      *plan = delta;
      plan->delta = true;
    }
  }
}

void write_table_header(BitWriter& out, const TableHeaderPlan& plan) {
  out.put(0, 1);  // an LZ block, not a PPM block
  out.put(plan.delta ? 1 : 0, 1);
  const uint8_t* level = plan.level_lengths;
  for (int i = 0; i < kLevelSymbols;) {
    if (level[i] == 0) {
      int run = 0;
      while (i + run < kLevelSymbols && level[i + run] == 0) run++;
      if (run >= 3) {
        int n = run > 17 ? 17 : run;
        out.put(15, 4);
        out.put(n - 2, 4);
        i += n;
        continue;
      }
    }
    out.put(level[i], 4);
    if (level[i] == 15) out.put(0, 4);
    i++;
  }
  uint16_t codes[kLevelSymbols];
  build_codes(level, kLevelSymbols, codes);
  for (int k = 0; k < plan.symbol_count; k++) {
    int s = plan.symbols[k];
    out.put(codes[s], level[s]);
    if (s == kRepeatShort || s == kZerosShort) out.put(plan.extra[k], 3);
    else if (s == kRepeatLong || s == kZerosLong) out.put(plan.extra[k], 7);
  }
}

}  // namespace lz
