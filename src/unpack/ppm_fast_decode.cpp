// The fast form of PpmModel::decode_char.
//
// It makes the same decisions as the coding steps of ppm_coding.h driven by the
// RangeDecoder (the plain form, which the encoder shares), in the same order and with the
// same checks, so that both forms give the same bytes and leave the same model behind on
// every stream, damaged ones included; the tests and the fuzz target compare them. What
// differs is only how the work is done:
//   - the coder's low, code and range live in locals for the whole symbol (the model's
//     byte stores could otherwise alias them and force reloads);
//   - the search for the symbols not masked yet in a context reached after escapes runs
//     without a branch per state: `live` (0 or 0xFFFF per symbol) masks each count, so the
//     unpredictable "masked or not" decision costs no mispredicted jump, and the sums per
//     group of 8 states let the symbol's search skip whole groups. This search dominates
//     on binary data, where most symbols escape down to the contexts of order 0 and 1
//     with up to 256 states;
//   - the three steps (binary context, first context, masked context) are one function;
//   - the model's memory is read at random, so most of the time goes to cache misses: the
//     loop asks early for what it will likely read next (the suffix, the successor of the
//     likeliest symbol, all the states of the context an escape leads to).
// The model's update (update_model, rescale, create_successors) is shared with the plain
// form.
#include "unpack/ppm_coding.h"
#include "unpack/ppm_model.h"

namespace {

inline void swap_states(PpmState* a, PpmState* b) {
  PpmState t = *a;
  *a = *b;
  *b = t;
}

}  // namespace

int PpmModel::decode_char_fast() {
  // The coder's state in locals, written back before every return and before anything
  // that could read it.
  uint32_t low = coder.low, code = coder.code, range = coder.range;
  uint32_t low_count, high_count;
  auto normalize = [&]() -> bool {
    for (;;) {
      if ((low ^ (low + range)) >= RangeDecoder::kTop) {
        if (range >= RangeDecoder::kBottom) return true;
        range = (0u - low) & (RangeDecoder::kBottom - 1);
        if (range == 0) return false;
      }
      code = (code << 8) | static_cast<uint32_t>(coder.read_byte(coder.read_context));
      range <<= 8;
      low <<= 8;
    }
  };
  auto store = [&]() {
    coder.low = low;
    coder.code = code;
    coder.range = range;
  };
  auto fail = [&]() {
    store();
    return -1;
  };

  if (coder.failed || !valid_context(cur_ctx)) return -1;
  PpmContext* c = ctx(cur_ctx);
  if (c->stat_count != 1) {
    // --- A context with several symbols: the first state, a later one or an escape.
    const uint32_t n = c->stat_count;
    if (!valid_states(c->stats, n)) return -1;
    const uint32_t scale = c->freq_total;
    if (scale == 0) return -1;
    // The suffix is read next by an escape or by the model's update, both frequent.
    alloc.prefetch(c->suffix);
    PpmState* p = states(c->stats);
    // The first symbol is the likeliest, and its successor the likeliest next context.
    alloc.prefetch(p->successor);
    range /= scale;
    if (range == 0) return fail();
    const uint32_t k = (code - low) / range;
    if (k >= scale) return fail();
    uint32_t h = p->freq;
    if (k < h) {
      high_count = h;
      last_hit = 2 * h > scale;
      bin_run += last_hit;
      found = p;
      p->freq = static_cast<uint8_t>(h + 4);
      c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
      if (h + 4 > kMaxFreq) rescale(c);
      low_count = 0;
    } else {
      if (!found) return fail();
      last_hit = 0;
      uint32_t i = 1;
      for (; i < n; i++) {
        h += p[i].freq;
        if (h > k) break;
      }
      if (i < n) {
        p += i;
        low_count = h - p->freq;
        high_count = h;
        found = p;
        p->freq = static_cast<uint8_t>(p->freq + 4);
        c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
        if (p[0].freq > p[-1].freq) {
          swap_states(&p[0], &p[-1]);
          found = --p;
          if (p->freq > kMaxFreq) rescale(c);
        }
      } else {
        high_sym_flag = sym_flag[found->symbol];
        low_count = h;
        const uint8_t gen = mask_gen;
        for (uint32_t j = 0; j < n; j++) {
          masked[p[j].symbol] = gen;
          live[p[j].symbol] = 0;
        }
        masked_count = static_cast<int>(n);
        found = nullptr;
        high_count = scale;
      }
    }
  } else {
    // --- A binary context: its symbol, or an escape.
    if (!found || !valid_context(c->suffix)) return -1;
    PpmState* s = c->single();
    alloc.prefetch(s->successor);
    high_sym_flag = sym_flag[found->symbol];
    const uint32_t suffix_count = ctx(c->suffix)->stat_count;
    uint16_t& prob = bin_prob[(s->freq - 1) & 127][last_hit + ns_to_bin[(suffix_count - 1) & 255] + high_sym_flag +
                                                   2 * sym_flag[s->symbol] + (bin_run < 0 ? 32 : 0)];
    const uint32_t p = prob;
    range >>= RangeDecoder::kBinaryBits;
    if ((code - low) / range < p) {
      found = s;
      s->freq = static_cast<uint8_t>(s->freq + (s->freq < 128));
      low_count = 0;
      high_count = p;
      prob = static_cast<uint16_t>(p + kInterval - ((p + 32) >> 7));
      last_hit = 1;
      bin_run++;
    } else {
      low_count = p;
      prob = static_cast<uint16_t>(p - ((p + 32) >> 7));
      high_count = kBinScale;
      esc_init = ppm::kEscByProb[prob >> 10];
      masked_count = 1;
      masked[s->symbol] = mask_gen;
      live[s->symbol] = 0;
      last_hit = 0;
      found = nullptr;
    }
  }
  low += range * low_count;
  range *= high_count - low_count;

  while (!found) {
    // --- Escapes: down the suffix chain to a context with symbols not masked yet.
    // Every state of the next context is read below, and the low orders hold up to 256
    // of them: ask for all their cache lines now instead of one miss after the other.
    if (readable(c->suffix)) {
      const PpmContext* next = ctx(c->suffix);
      const uint32_t bytes = 6u * (next->stat_count & 0x1FF);
      if (next->stat_count != 1)
        for (uint32_t off = 0; off < bytes; off += 64) alloc.prefetch(next->stats + off);
    }
    if (!normalize()) {
      coder.failed = true;
      return fail();
    }
    int steps = 0;
    do {
      order_drop++;
      cur_ctx = c->suffix;
      if (!valid_context(cur_ctx) || ++steps > kMaxOrder + 1) return fail();
      c = ctx(cur_ctx);
    } while (c->stat_count == masked_count);

    const int n = c->stat_count;
    const int d = n - masked_count;  // symbols left to choose from
    if (n > 256 || d <= 0 || !valid_states(c->stats, static_cast<uint32_t>(n))) return fail();
    SeeContext* e;
    uint32_t scale;
    if (n != 256) {
      if (!valid_context(c->suffix)) return fail();
      const int suffix_count = ctx(c->suffix)->stat_count;
      e = &see[ns_to_see[d - 1]][(d < suffix_count - n) + 2 * (c->freq_total < 11 * n) + 4 * (masked_count > d) +
                                 high_sym_flag];
      scale = e->mean();
    } else {
      e = &see_dummy;
      scale = 1;
    }

    // The live states and the sum of their counts. In a model that any stream builds, the
    // context holds exactly d live states; the plain form takes the first d of them. Should
    // there be more (a context read from damaged memory), the search stops where the plain
    // form stops.
    PpmState* s = states(c->stats);
    const uint32_t want = static_cast<uint32_t>(d);
    uint32_t end = static_cast<uint32_t>(n), h = 0, live_sum = 0;
    // Sums of the live counts per group of 8 states, so that the symbol's search below
    // skips whole groups.
    constexpr uint32_t kGroup = 8;
    uint32_t group_sum[256 / kGroup];
    uint32_t groups = 0;
    {
      uint32_t i = 0;
      for (; i + kGroup <= end; i += kGroup) {
        // Per group in locals, which stay in registers.
        uint32_t sum = 0, count = 0;
        for (uint32_t j = i; j < i + kGroup; j++) {
          const uint32_t l = live[s[j].symbol];
          sum += s[j].freq & l;
          count += l;
        }
        group_sum[groups++] = sum;
        h += sum;
        live_sum += count;
      }
      if (i < end) {
        uint32_t sum = 0;
        for (; i < end; i++) {
          const uint32_t l = live[s[i].symbol];
          sum += s[i].freq & l;
          live_sum += l;
        }
        group_sum[groups++] = sum;
        h += sum;
      }
    }
    uint32_t got = live_sum / 0xFFFF;
    if (got > want) {
      got = h = 0;
      groups = 0;  // the search below goes state by state
      for (end = 0; got < want; end++) {
        const uint32_t l = live[s[end].symbol];
        h += s[end].freq & l;
        got += l & 1;
      }
    }
    // Fewer unmasked symbols than the counts say: the model cannot code here.
    if (got < want) return fail();
    scale += h;
    range /= scale;
    if (range == 0) return fail();
    const uint32_t k = (code - low) / range;
    if (k >= scale) return fail();

    if (k < h) {
      // The first live state where the running sum passes k (k < h: there is one).
      uint32_t sum = 0;
      PpmState* p = s;
      if (groups) {
        uint32_t g = 0;
        while (sum + group_sum[g] <= k) sum += group_sum[g++];
        p = s + g * kGroup;
      }
      for (;; p++) {
        sum += p->freq & live[p->symbol];
        if (sum > k) break;
      }
      alloc.prefetch(p->successor);
      low_count = sum - p->freq;
      high_count = sum;
      e->update();
      found = p;
      p->freq = static_cast<uint8_t>(p->freq + 4);
      c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
      if (p->freq > kMaxFreq) rescale(c);
      mask_gen++;
      unmask_live();
      bin_run = bin_run_init;
    } else {
      low_count = h;
      high_count = scale;
      // Every state up to the end of the search is masked now (the masked ones already
      // were).
      const uint8_t gen = mask_gen;
      for (uint32_t j = 0; j < end; j++) {
        masked[s[j].symbol] = gen;
        live[s[j].symbol] = 0;
      }
      e->summ = static_cast<uint16_t>(e->summ + scale);
      masked_count = n;
    }
    low += range * low_count;
    range *= high_count - low_count;
  }

  const int symbol = found->symbol;
  if (order_drop == 0 && found->successor > alloc.text_pos) {
    cur_ctx = top_ctx = found->successor;
  } else {
    update_model();
    if (mask_gen == 0) clear_masks();
  }
  if (!normalize()) coder.failed = true;
  store();
  return symbol;
}
