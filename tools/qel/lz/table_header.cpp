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

// Indices of a sliding window over `best`, front = the smallest value (the earliest index
// among equal ones). Indices are pushed in increasing order and leave at the front once the
// window's lower bound passes them. Each entry is also the earliest smallest value from
// itself to the back, so the entry after the front answers for a bound one past it.
class WindowMin {
 public:
  void push(int i, const uint32_t* best) {
    while (tail_ > head_ && best[items_[tail_ - 1]] > best[i]) tail_--;
    items_[tail_++] = i;
  }
  // Forgets every index (a new run of equal lengths starts: no run symbol reaches back
  // past it).
  void clear() { head_ = tail_ = 0; }
  // Drops the indices below `lo` (bounds only grow within a run).
  void advance(int lo) {
    while (head_ < tail_ && items_[head_] < lo) head_++;
  }
  // After advance(lo): the front index at or after `lo`, or -1; with `one_more`, the
  // front index at or after lo + 1.
  int front(int lo, bool one_more) const {
    int h = head_;
    if (one_more && h < tail_ && items_[h] == lo) h++;
    return h < tail_ ? items_[h] : -1;
  }

 private:
  int items_[kTableLengths + 1];
  int head_ = 0, tail_ = 0;
};

// Cheapest run-length coding of `lengths` over `base` (what each plain level symbol is
// added to), for the given level-symbol costs in bits (all finite).
//
// best[j] is the cheapest coding of the first j lengths. It is reached by a plain symbol
// from j - 1, or by a run from some i: a repeat of lengths[i - 1] or zeros, over
// lengths[i..j-1], all equal, 3..10 long (short symbol) or 11..138 (long symbol). A run
// symbol costs the same whatever its length, so for each kind and size only the cheapest
// best[i] in the window of usable i matters: sliding-window minima keep every step linear.
// A repeat and zeros of the same size see the same indices (a repeat one fewer at the
// start of the run, as it needs the length before it), so they share a window.
// Among equal totals the earliest i wins, then repeat before zeros, and plain only when
// strictly cheaper, so that the choice does not depend on how the minima are found.
void choose_sequence(const uint8_t* lengths, const uint8_t* base, const uint32_t* cost,
                     Sequence* seq) {
  uint32_t best[kTableLengths + 1];
  uint16_t step[kTableLengths + 1];  // run length that reaches this position
  uint8_t via[kTableLengths + 1];    // symbol used for it
  best[0] = 0;
  const uint32_t run_cost[4] = {cost[kRepeatShort] + 3, cost[kRepeatLong] + 7, cost[kZerosShort] + 3,
                                cost[kZerosLong] + 7};
  WindowMin short_runs, long_runs;  // runs of 3..10 and of 11..138
  int run_start = 0;  // first index of the run of equal lengths that ends at j - 1
  for (int j = 1; j <= kTableLengths; j++) {
    if (j >= 2 && lengths[j - 1] != lengths[j - 2]) {
      run_start = j - 1;
      short_runs.clear();
      long_runs.clear();
    }
    // Plain symbol from j - 1.
    const int plain = (lengths[j - 1] - base[j - 1]) & 15;
    uint32_t value = best[j - 1] + cost[plain];
    int from = j - 1, sym = plain;
    const int in_run = j - run_start;
    if (in_run >= 3) {
      // A run symbol covers at least 3 lengths of the current run (a repeat also needs the
      // length before it): only indices from run_start on ever enter the windows.
      uint32_t run_value = 0xFFFFFFFFu;
      int run_from = -1, run_sym = 0;
      const bool zeros = lengths[j - 1] == 0;
      // Kinds in the order repeat short, repeat long, zeros short, zeros long; a later
      // kind wins only when cheaper or from an earlier index.
      auto consider = [&](int i, int kind, int symbol) {
        if (i < 0) return;
        uint32_t c = best[i] + run_cost[kind];
        if (c < run_value || (c == run_value && i < run_from)) {
          run_value = c;
          run_from = i;
          run_sym = symbol;
        }
      };
      short_runs.push(j - 3, best);
      int lo_short = j - 10 > run_start ? j - 10 : run_start;
      short_runs.advance(lo_short);
      const bool short_one_more = lo_short == run_start;  // a repeat needs i > run_start
      int lo_long = run_start;
      if (in_run >= 11) {
        long_runs.push(j - 11, best);
        lo_long = j - 138 > run_start ? j - 138 : run_start;
        long_runs.advance(lo_long);
      }
      const bool long_one_more = lo_long == run_start;
      consider(short_runs.front(lo_short, short_one_more), 0, kRepeatShort);
      if (in_run >= 11) consider(long_runs.front(lo_long, long_one_more), 1, kRepeatLong);
      if (zeros) {
        consider(short_runs.front(lo_short, false), 2, kZerosShort);
        if (in_run >= 11) consider(long_runs.front(lo_long, false), 3, kZerosLong);
      }
      // Plain only when strictly cheaper.
      if (run_from >= 0 && run_value <= value) {
        value = run_value;
        from = run_from;
        sym = run_sym;
      }
    }
    best[j] = value;
    step[j] = static_cast<uint16_t>(j - from);
    via[j] = static_cast<uint8_t>(sym);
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
  Sequence seq, last;
  uint32_t best_bits = 0xFFFFFFFFu;
  for (int round = 0; round < 3; round++) {
    choose_sequence(lengths, base, cost, &seq);
    // The same sequence as the round before gives the same level code and costs again:
    // nothing more can change.
    if (round > 0 && seq.count == last.count && memcmp(seq.symbols, last.symbols, seq.count) == 0 &&
        memcmp(seq.extra, last.extra, seq.count) == 0)
      break;
    last.count = seq.count;
    memcpy(last.symbols, seq.symbols, seq.count);
    memcpy(last.extra, seq.extra, seq.count);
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
    bool same_costs = true;
    for (int s = 0; s < kLevelSymbols; s++) {
      uint32_t c = level[s] ? level[s] : longest + 2;
      same_costs = same_costs && c == cost[s];
      cost[s] = c;
    }
    // The same costs again would choose the same sequence: nothing more can change.
    if (same_costs) break;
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
