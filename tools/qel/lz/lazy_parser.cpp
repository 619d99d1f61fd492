// Greedy and lazy parsing over hash chains (the fast levels).
//
// At each position the parser weighs the longest chain match against the four recent
// distances and symbol 258 with a rough bit estimate ("gain": bits saved against coding the
// bytes as literals), and with lazy > 0 it checks whether starting one or two bytes later
// gains more than the literal it costs.
#include "qel/lz/parser.h"

namespace lz {

namespace {

constexpr int kLiteralBits = 6;
// Positions ahead whose finder row is fetched while entering a run of positions.
constexpr uint32_t kPrefetchAhead = 4;

inline int log2_floor(uint32_t v) { return 31 - __builtin_clz(v); }

}  // namespace

LazyParser::LazyParser(const LazyParams& params)
    : params_(params), rows_(params.row_bits, params.row_size) {}

void LazyParser::start_item(uint32_t pos, bool keep_history) {
  if (!keep_history) next_insert_ = pos;
}

void LazyParser::rebase(uint32_t shift) {
  rows_.rebase(shift);
  pairs_.rebase(shift);
  next_insert_ -= shift;
}

void LazyParser::insert_until(const InputWindow& w, uint32_t pos) {
  for (; next_insert_ < pos; next_insert_++) {
    if (next_insert_ + kPrefetchAhead < w.end()) rows_.prefetch(w, next_insert_ + kPrefetchAhead);
    rows_.insert(w, next_insert_);
    pairs_.insert(w, next_insert_);
  }
}

LazyParser::Candidate LazyParser::evaluate(const InputWindow& w, const ParseState& st,
                                           uint32_t pos, uint32_t clamp_end) {
  insert_until(w, pos);
  Candidate best{literal_token(*w.at(pos)), 0};
  uint32_t avail = clamp_end - pos;
  if (avail > kMaxStepLength) avail = kMaxStepLength;
  const uint8_t* cur = w.at(pos);

  // Searching inserts `pos`.
  Match m{0, 0};
  uint32_t short_dist = 0;
  if (avail >= 2) {
    if (pos + kPrefetchAhead < w.end()) rows_.prefetch(w, pos + kPrefetchAhead);
    m = rows_.find(w, pos, avail, st.min_pos, params_.depth, params_.nice);
    short_dist = pairs_.find_and_insert(w, pos, st.min_pos);
  } else {
    rows_.insert(w, pos);
    pairs_.insert(w, pos);
  }
  next_insert_ = pos + 1;
  if (avail < 2) return best;

  for (int r = 0; r < 4; r++) {
    uint32_t d = st.recent.dists[r];
    if (d == 0 || d > pos - st.min_pos || d > kMaxDistance) continue;
    uint32_t limit = avail < kMaxRecentLength ? avail : kMaxRecentLength;
    uint32_t len = match_length(w.at(pos - d), cur, limit);
    if (len < 2) continue;
    int gain = static_cast<int>(len) * kLiteralBits - (9 + r);
    if (gain > best.gain) best = Candidate{Token{kRecent, static_cast<uint16_t>(len), static_cast<uint32_t>(r)}, gain};
  }
  uint32_t last = st.recent.last_len;
  if (last >= 2 && last <= avail && st.recent.dists[0] != 0 && st.recent.dists[0] <= pos - st.min_pos &&
      match_length(w.at(pos - st.recent.dists[0]), cur, last) == last) {
    int gain = static_cast<int>(last) * kLiteralBits - 7;
    if (gain > best.gain) best = Candidate{Token{kRepeatLast, static_cast<uint16_t>(last), 0}, gain};
  }
  if (m.len != 0) {
    uint32_t len = m.len;
    uint32_t cap = max_match_length(m.dist);
    if (len > cap) len = cap;
    int r = -1;
    for (int k = 0; k < 4; k++) {
      if (st.recent.dists[k] == m.dist) r = k;
    }
    if (r < 0) {
      int gain = static_cast<int>(len) * kLiteralBits - (14 + log2_floor(m.dist));
      if (gain > best.gain) best = Candidate{Token{kMatch, static_cast<uint16_t>(len), m.dist}, gain};
    }
  }
  if (best.gain <= 0 && short_dist != 0) {
    int gain = 2 * kLiteralBits - (8 + log2_floor(short_dist) / 2);
    if (gain > best.gain) best = Candidate{Token{kShort, 2, short_dist}, gain};
  }
  return best;
}

void LazyParser::parse(const InputWindow& w, ParseState& st, uint32_t limit, uint32_t clamp_end,
                       std::vector<Token>* out) {
  uint32_t pos = st.pos;
  while (pos < limit) {
    Candidate cand = evaluate(w, st, pos, clamp_end);
    if (cand.token.kind != kLiteral) {
      for (int step = 0; step < params_.lazy && pos + 1 < limit; step++) {
        if (cand.token.len >= params_.nice) break;
        Candidate next = evaluate(w, st, pos + 1, clamp_end);
        if (next.gain - kLiteralBits <= cand.gain) break;
        out->push_back(literal_token(*w.at(pos)));
        pos++;
        cand = next;
      }
    }
    const Token& t = cand.token;
    out->push_back(t);
    st.recent.apply(t);
    uint32_t end = pos + t.len;
    // Enter the covered positions into the finder; the fastest level only the first few.
    if (params_.lazy == 0 && t.len > 32) {
      insert_until(w, pos + 8);
      next_insert_ = end;
    } else {
      insert_until(w, end);
    }
    pos = end;
  }
  st.pos = pos;
}

}  // namespace lz
