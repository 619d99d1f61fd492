// The coding steps of the PPM model, shared by the decoder and the encoder.
//
// Each step states the counts of one event to the range coder: in a binary context "the
// symbol" or "escape" out of 2^14, in a multi-symbol context one symbol or the escape out
// of the context's total, and after escapes one of the symbols not yet masked, or
// another escape, out of a total that includes an SEE estimate of the escape count.
//
// The Coder decides the event: the decoder (kDecoding) from the count its code value falls
// on, the encoder from the symbol it has to code (`target`). Everything else, the counts,
// the adaptation, the masks and the model update, is the same code for both, so encoder
// and decoder cannot drift apart. A Coder provides count_scaled / count_shift14 (divide
// the range; the decoder also returns its count), advance, normalize, the sub-range
// fields low_count, high_count, scale and the flag `failed`.
#pragma once

#include "unpack/ppm_model.h"

namespace ppm {

// Initial escape count of a binary context that turns into a multi-symbol one, by the
// top bits of its escape probability.
constexpr uint8_t kEscByProb[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// One binary context c (single state s): the symbol or an escape.
template <class Coder>
bool code_binary(PpmModel& m, Coder& coder, PpmContext* c, int target) {
  // The previous symbol's flag is part of the probability's index; a failed earlier item
  // may have left no previous symbol.
  if (!m.found || !m.valid_context(c->suffix)) return false;
  PpmState* s = c->single();
  m.high_sym_flag = m.sym_flag[m.found->symbol];
  const uint32_t suffix_count = m.ctx(c->suffix)->stat_count;
  uint16_t& prob = m.bin_prob[(s->freq - 1) & 127][m.last_hit + m.ns_to_bin[(suffix_count - 1) & 255] +
                                                   m.high_sym_flag + 2 * m.sym_flag[s->symbol] +
                                                   (m.bin_run < 0 ? 32 : 0)];
  const uint32_t p = prob;
  bool hit;
  if constexpr (Coder::kDecoding) {
    hit = coder.count_shift14() < p;
  } else {
    coder.count_shift14();
    hit = s->symbol == target;
  }
  if (hit) {
    m.found = s;
    s->freq = static_cast<uint8_t>(s->freq + (s->freq < 128));
    coder.low_count = 0;
    coder.high_count = p;
    prob = static_cast<uint16_t>(p + PpmModel::kInterval - ((p + 32) >> 7));
    m.last_hit = 1;
    m.bin_run++;
  } else {
    coder.low_count = p;
    prob = static_cast<uint16_t>(p - ((p + 32) >> 7));
    coder.high_count = PpmModel::kBinScale;
    m.esc_init = kEscByProb[prob >> 10];
    m.masked_count = 1;
    m.masked[s->symbol] = m.mask_gen;
    m.last_hit = 0;
    m.found = nullptr;
  }
  return true;
}

// A symbol found after the first state: it gains 4 and moves ahead of a predecessor it
// now outweighs.
inline void update_first(PpmModel& m, PpmContext* c, PpmState* p) {
  m.found = p;
  p->freq = static_cast<uint8_t>(p->freq + 4);
  c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
  if (p[0].freq > p[-1].freq) {
    PpmState t = p[0];
    p[0] = p[-1];
    p[-1] = t;
    m.found = --p;
    if (p->freq > PpmModel::kMaxFreq) m.rescale(c);
  }
}

// The first context of a symbol when it has several states (checked by the caller).
template <class Coder>
bool code_first(PpmModel& m, Coder& coder, PpmContext* c, int target) {
  coder.scale = c->freq_total;
  if (coder.scale == 0) return false;
  PpmState* p = m.states(c->stats);
  const uint32_t k = coder.count_scaled();
  if (Coder::kDecoding && k >= coder.scale) return false;
  uint32_t h = p->freq;
  if (Coder::kDecoding ? k < h : p->symbol == target) {
    coder.high_count = h;
    m.last_hit = 2 * h > coder.scale;
    m.bin_run += m.last_hit;
    m.found = p;
    p->freq = static_cast<uint8_t>(h + 4);
    c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
    if (h + 4 > PpmModel::kMaxFreq) m.rescale(c);
    coder.low_count = 0;
    return true;
  }
  if (!m.found) return false;
  m.last_hit = 0;
  const int n = c->stat_count;
  for (int i = 1; i < n; i++) {
    ++p;
    h += p->freq;
    if (Coder::kDecoding ? h > k : p->symbol == target) {
      coder.low_count = h - p->freq;
      coder.high_count = h;
      update_first(m, c, p);
      return true;
    }
  }
  // Escape: every symbol of this context is masked for the lower orders.
  m.high_sym_flag = m.sym_flag[m.found->symbol];
  coder.low_count = h;
  PpmState* s = m.states(c->stats);
  for (int i = 0; i < n; i++) m.masked[s[i].symbol] = m.mask_gen;
  m.masked_count = n;
  m.found = nullptr;
  coder.high_count = coder.scale;
  return true;
}

// A lower context reached after escapes: the symbols not masked yet, or another escape
// with the count estimated by SEE.
template <class Coder>
bool code_masked(PpmModel& m, Coder& coder, PpmContext* c, int target) {
  const int n = c->stat_count;
  const int d = n - m.masked_count;  // symbols left to choose from
  if (n > 256 || d <= 0 || !m.valid_states(c->stats, static_cast<uint32_t>(n))) return false;
  SeeContext* e;
  if (n != 256) {
    if (!m.valid_context(c->suffix)) return false;
    const int suffix_count = m.ctx(c->suffix)->stat_count;
    e = &m.see[m.ns_to_see[d - 1]][(d < suffix_count - n) + 2 * (c->freq_total < 11 * n) +
                                   4 * (m.masked_count > d) + m.high_sym_flag];
    coder.scale = e->mean();
  } else {
    e = &m.see_dummy;
    coder.scale = 1;
  }

  PpmState* left[256];
  int got = 0;
  uint32_t h = 0;
  PpmState* s = m.states(c->stats);
  for (int i = 0; i < n && got < d; i++) {
    if (m.masked[s[i].symbol] != m.mask_gen) {
      left[got++] = &s[i];
      h += s[i].freq;
    }
  }
  // Fewer unmasked symbols than the counts say: the model cannot code here.
  if (got < d) return false;
  coder.scale += h;
  const uint32_t k = coder.count_scaled();
  if (Coder::kDecoding && k >= coder.scale) return false;

  uint32_t sum = 0;
  for (int i = 0; i < got; i++) {
    PpmState* p = left[i];
    sum += p->freq;
    if (Coder::kDecoding ? sum > k : p->symbol == target) {
      coder.low_count = sum - p->freq;
      coder.high_count = sum;
      e->update();
      m.found = p;
      p->freq = static_cast<uint8_t>(p->freq + 4);
      c->freq_total = static_cast<uint16_t>(c->freq_total + 4);
      if (p->freq > PpmModel::kMaxFreq) m.rescale(c);
      m.mask_gen++;
      m.bin_run = m.bin_run_init;
      return true;
    }
  }
  coder.low_count = h;
  coder.high_count = coder.scale;
  for (int i = 0; i < got; i++) m.masked[left[i]->symbol] = m.mask_gen;
  e->summ = static_cast<uint16_t>(e->summ + coder.scale);
  m.masked_count = n;
  return true;
}

// One symbol: the decoder returns the byte it decoded, the encoder codes `target` and
// returns it; -1 when the model cannot go on (corrupt data, or a model state no stream
// of this format reaches).
template <class Coder>
int code_char(PpmModel& m, Coder& coder, int target) {
  if (coder.failed || !m.valid_context(m.cur_ctx)) return -1;
  PpmContext* c = m.ctx(m.cur_ctx);
  if (c->stat_count != 1) {
    if (!m.valid_states(c->stats, c->stat_count) || !code_first(m, coder, c, target)) return -1;
  } else if (!code_binary(m, coder, c, target)) {
    return -1;
  }
  coder.advance();
  while (!m.found) {
    coder.normalize();
    if (coder.failed) return -1;
    // Down to the first context that holds symbols not masked yet. A suffix chain is at
    // most the model's order long (plus the root).
    int steps = 0;
    do {
      m.order_drop++;
      m.cur_ctx = c->suffix;
      if (!m.valid_context(m.cur_ctx) || ++steps > PpmModel::kMaxOrder + 1) return -1;
      c = m.ctx(m.cur_ctx);
    } while (c->stat_count == m.masked_count);
    if (!code_masked(m, coder, c, target)) return -1;
    coder.advance();
  }
  const int symbol = m.found->symbol;
  if (m.order_drop == 0 && m.found->successor > m.alloc.text_pos) {
    m.cur_ctx = m.top_ctx = m.found->successor;
  } else {
    m.update_model();
    if (m.mask_gen == 0) m.clear_masks();
  }
  coder.normalize();
  return symbol;
}

}  // namespace ppm
