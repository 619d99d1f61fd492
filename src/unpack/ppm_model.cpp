#include "unpack/ppm_model.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "app/errors.h"

namespace {

// Initial escape probabilities of binary contexts (out of 2^14), by the sum of the index
// bits that tell the suffix's size and whether the last prediction succeeded.
constexpr uint16_t kBinInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

inline void swap_states(PpmState* a, PpmState* b) {
  PpmState t = *a;
  *a = *b;
  *b = t;
}

}  // namespace

void PpmModel::start_model(int order) {
  mask_gen = 1;
  max_order = order;
  restart_model();
  // Index contributions of the suffix's size in binary contexts: 1, 2, 3..11, more.
  ns_to_bin[0] = 0;
  ns_to_bin[1] = 2;
  for (int i = 2; i < 11; i++) ns_to_bin[i] = 4;
  for (int i = 11; i < 256; i++) ns_to_bin[i] = 6;
  // SEE rows by the number of symbols left: 0, 1, 2 alone, then runs of 1, 2, 3, ...
  // entries per row.
  for (int i = 0; i < 3; i++) ns_to_see[i] = static_cast<uint8_t>(i);
  int row = 3, left = 1, step = 1;
  for (int i = 3; i < 256; i++) {
    ns_to_see[i] = static_cast<uint8_t>(row);
    if (--left == 0) {
      left = ++step;
      row++;
    }
  }
  for (int i = 0; i < 256; i++) sym_flag[i] = i < 0x40 ? 0 : 8;
  see_dummy.shift = SeeContext::kPeriodBits;
}

void PpmModel::restart_model() {
  for (uint8_t& m : masked) m = 0;
  unmask_live();
  alloc.init_units();
  bin_run_init = -(max_order < 12 ? max_order : 12) - 1;
  // The root: all 256 symbols with frequency 1 (an arena of 1 MiB always has room).
  cur_ctx = top_ctx = alloc.alloc_context();
  PpmContext* root = ctx(cur_ctx);
  root->suffix = 0;
  order_drop = max_order;
  root->stat_count = 256;
  root->freq_total = 257;
  root->stats = alloc.alloc_units(128);
  found = states(root->stats);
  for (int i = 0; i < 256; i++) {
    found[i].symbol = static_cast<uint8_t>(i);
    found[i].freq = 1;
    found[i].successor = 0;
  }
  bin_run = bin_run_init;
  last_hit = 0;
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8) bin_prob[i][k + m] = static_cast<uint16_t>(kBinScale - kBinInit[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++) {
      see[i][k].summ = static_cast<uint16_t>((5 * i + 10) << 3);
      see[i][k].shift = 3;
      see[i][k].count = 4;
    }
}

PpmState* PpmModel::find_state(PpmContext* c, uint8_t symbol) {
  const uint32_t n = c->stat_count;
  if (!valid_states(c->stats, n)) return nullptr;
  PpmState* s = states(c->stats);
  uint32_t i = 0;
#ifdef __SSE2__
  // Eight states (48 bytes, read in three pieces that all lie inside the array) at a time:
  // the bytes equal to the symbol, kept only at the symbol offsets 0, 6, ..., 42. The
  // contexts searched here hold dozens of states on binary data, where a loop of one
  // comparison per state spends most of its time on the mispredicted exit.
  const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
  for (; i + 8 <= n; i += 8) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s + i);
    const uint64_t m0 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), want)));
    const uint64_t m1 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)), want)));
    const uint64_t m2 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32)), want)));
    const uint64_t hits = (m0 | m1 << 16 | m2 << 32) & 0x041041041041u;
    if (hits) return &s[i + static_cast<uint32_t>(__builtin_ctzll(hits)) / 6];
  }
#endif
  for (; i < n; i++)
    if (s[i].symbol == symbol) return &s[i];
  return nullptr;
}

// Halves the frequencies of context c (found among its states), keeping them sorted;
// symbols that fall to 0 are dropped, and a context left with one symbol turns binary.
void PpmModel::rescale(PpmContext* c) {
  const int n = c->stat_count;
  PpmState* s = states(c->stats);
  for (PpmState* p = found; p != s; p--) swap_states(&p[0], &p[-1]);
  s[0].freq = static_cast<uint8_t>(s[0].freq + 4);
  c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
  int esc = c->freq_total - s[0].freq;
  const int add = order_drop != 0;
  s[0].freq = static_cast<uint8_t>((s[0].freq + add) >> 1);
  c->freq_total = s[0].freq;
  for (int i = 1; i < n; i++) {
    esc -= s[i].freq;
    s[i].freq = static_cast<uint8_t>((s[i].freq + add) >> 1);
    c->freq_total = static_cast<uint16_t>(c->freq_total + s[i].freq);
    if (s[i].freq > s[i - 1].freq) {
      PpmState t = s[i];
      int j = i;
      do {
        s[j] = s[j - 1];
      } while (--j != 0 && t.freq > s[j - 1].freq);
      s[j] = t;
    }
  }
  if (s[n - 1].freq == 0) {
    int zeros = 0;
    for (int i = n - 1; i > 0 && s[i].freq == 0; i--) zeros++;
    esc += zeros;
    c->stat_count = static_cast<uint16_t>(n - zeros);
    if (c->stat_count == 1) {
      PpmState t = s[0];
      do {
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        esc >>= 1;
      } while (esc > 1);
      alloc.free_units(c->stats, static_cast<uint32_t>(n + 1) / 2);
      *c->single() = t;
      found = c->single();
      return;
    }
  }
  esc -= esc >> 1;
  c->freq_total = static_cast<uint16_t>(c->freq_total + esc);
  const uint32_t n0 = static_cast<uint32_t>(n + 1) / 2, n1 = (c->stat_count + 1u) / 2;
  if (n0 != n1) c->stats = alloc.shrink(c->stats, n0, n1);
  found = states(c->stats);
}

// Builds the contexts between the current one and the successor of the found symbol
// that exist only as text so far: each context on the way (collected up the suffix
// chain while its state of the symbol still points at the same text) gets a new binary
// child holding the symbol that followed in the text.
uint32_t PpmModel::create_successors(bool skip, PpmState* p1) {
  uint32_t c = cur_ctx;
  const uint32_t up = found->successor;
  PpmState* stack[kMaxOrder];
  int depth = 0;
  PpmState* p = nullptr;
  bool walk = true;
  if (!skip) {
    stack[depth++] = found;
    if (!ctx(c)->suffix) walk = false;
  }
  if (walk) {
    bool entry = p1 != nullptr;
    if (entry) {
      p = p1;
      c = ctx(c)->suffix;
      if (!readable(c)) return 0;
    }
    do {
      if (!entry) {
        c = ctx(c)->suffix;
        if (!readable(c)) return 0;
        PpmContext* cc = ctx(c);
        // The next context up the chain, while this one's states are searched.
        alloc.prefetch(cc->suffix);
        if (cc->stat_count != 1) {
          p = find_state(cc, found->symbol);
          if (!p) return 0;
        } else {
          p = cc->single();
        }
      }
      entry = false;
      if (p->successor != up) {
        c = p->successor;
        break;
      }
      if (depth == kMaxOrder) return 0;
      stack[depth++] = p;
    } while (ctx(c)->suffix);
  }
  if (depth == 0) return c;

  // The symbol that followed in the text, with a frequency estimated from c's statistics.
  if (up >= alloc.block_size() || !readable(c)) return 0;
  PpmState u;
  u.symbol = *alloc.at(up);
  u.successor = up + 1;
  PpmContext* cc = ctx(c);
  if (cc->stat_count != 1) {
    if (c <= alloc.text_pos) return 0;
    PpmState* q = find_state(cc, u.symbol);
    if (!q) return 0;
    const uint32_t cf = q->freq - 1u;
    const uint32_t s0 = cc->freq_total - cc->stat_count - cf;
    uint32_t freq;
    if (2 * cf <= s0)
      freq = 1 + (5 * cf > s0);
    else  // s0 is 0 only in a context whose counts no stream can produce
      freq = 1 + (2 * cf + 3 * s0 - 1) / (s0 ? 2 * s0 : 1);
    u.freq = static_cast<uint8_t>(freq);
  } else {
    u.freq = cc->single()->freq;
  }
  do {
    const uint32_t n = alloc.alloc_context();
    if (!n) return 0;
    PpmContext* child = ctx(n);
    child->stat_count = 1;
    *child->single() = u;
    child->suffix = c;
    stack[--depth]->successor = n;
    c = n;
  } while (depth);
  return c;
}

// After a symbol: the contexts above the one that held it learn it, and the model moves
// to the next position. Out of arena space, the model starts over.
void PpmModel::update_model() {
  PpmState fs = *found;
  // The next position's context, or the text that create_successors reads.
  alloc.prefetch(fs.successor);
  PpmState* p = nullptr;
  PpmContext* cur = ctx(cur_ctx);
  if (fs.freq < kMaxFreq / 4 && cur->suffix && readable(cur->suffix)) {
    PpmContext* c = ctx(cur->suffix);
    if (c->stat_count != 1) {
      p = find_state(c, fs.symbol);
      if (p) {
        if (p != states(c->stats) && p[0].freq >= p[-1].freq) {
          swap_states(&p[0], &p[-1]);
          p--;
        }
        if (p->freq < kMaxFreq - 9) {
          p->freq = static_cast<uint8_t>(p->freq + 2);
          c->freq_total = static_cast<uint16_t>(c->freq_total + 2);
        }
      }
    } else {
      p = c->single();
      p->freq = static_cast<uint8_t>(p->freq + (p->freq < 32));
    }
  }

  if (order_drop == 0) {
    const uint32_t next = create_successors(true, p);
    found->successor = next;
    cur_ctx = top_ctx = next;
    if (!next) {
      restart_model();
      mask_gen = 0;
    }
    return;
  }

  *alloc.at(alloc.text_pos++) = fs.symbol;
  uint32_t succ = alloc.text_pos;
  if (alloc.text_pos >= alloc.text_limit) {
    restart_model();
    mask_gen = 0;
    return;
  }
  if (fs.successor) {
    if (fs.successor <= alloc.text_pos) {
      fs.successor = create_successors(false, p);
      if (!fs.successor) {
        restart_model();
        mask_gen = 0;
        return;
      }
    }
    if (--order_drop == 0) {
      succ = fs.successor;
      if (top_ctx != cur_ctx) alloc.text_pos--;
    }
  } else {
    found->successor = succ;
    fs.successor = cur_ctx;
  }

  const uint32_t ns = cur->stat_count;
  const uint32_t s0 = cur->freq_total - ns - (fs.freq - 1u);
  int steps = 0;
  for (uint32_t pc = top_ctx; pc != cur_ctx; pc = ctx(pc)->suffix) {
    // The chain from the top down to the current context is at most the order long.
    if (pc == 0 || !readable(pc) || ++steps > kMaxOrder + 1) {
      restart_model();
      mask_gen = 0;
      return;
    }
    PpmContext* c = ctx(pc);
    const uint32_t n1 = c->stat_count;
    bool broken = n1 != 1 && !valid_states(c->stats, n1);
    if (!broken && n1 != 1) {
      if ((n1 & 1) == 0) {
        c->stats = alloc.expand(c->stats, n1 >> 1);
        broken = c->stats == 0;
      }
      // Room for the state appended below.
      if (!broken) broken = !valid_states(c->stats, n1 + 1);
      if (!broken)
        c->freq_total = static_cast<uint16_t>(c->freq_total + (2 * n1 < ns) +
                                              2 * ((4 * n1 <= ns) & (c->freq_total <= 8 * n1)));
    } else if (!broken) {
      const uint32_t q = alloc.alloc_units(1);
      if (q) {
        PpmState* st = states(q);
        *st = *c->single();
        c->stats = q;
        if (st->freq < kMaxFreq / 4 - 1)
          st->freq = static_cast<uint8_t>(st->freq * 2);
        else
          st->freq = kMaxFreq - 4;
        c->freq_total = static_cast<uint16_t>(st->freq + esc_init + (ns > 3));
      } else {
        broken = true;
      }
    }
    if (broken) {
      restart_model();
      mask_gen = 0;
      return;
    }
    uint32_t cf = 2 * fs.freq * (c->freq_total + 6u);
    const uint32_t sf = s0 + c->freq_total;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->freq_total = static_cast<uint16_t>(c->freq_total + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->freq_total = static_cast<uint16_t>(c->freq_total + cf);
    }
    PpmState* added = states(c->stats) + n1;
    added->successor = succ;
    added->symbol = fs.symbol;
    added->freq = static_cast<uint8_t>(cf);
    c->stat_count = static_cast<uint16_t>(n1 + 1);
  }
  top_ctx = cur_ctx = fs.successor;
}
