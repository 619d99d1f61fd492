// Greedy and lazy parsing over the row match finder (the fast levels).
//
// At each position the parser weighs the longest chain match against the four recent
// distances and symbol 258 with a rough bit estimate ("gain": bits saved against coding the
// bytes as literals), and with lazy > 0 it checks whether starting one or two bytes later
// gains more than the literal it costs.
#include "qel/lz/parser.h"

#include <algorithm>

namespace lz {

namespace {

constexpr int kLiteralBits = 6;
// Literal runs: one position in 2 is searched after 2^skip_shift literals in a row, one in
// 3 after twice as many, and so on up to one in kMaxSkip + 1.
constexpr uint32_t kMaxSkip = 7;
// Positions ahead whose finder row is fetched while entering a run of positions.
constexpr uint32_t kPrefetchAhead = 4;

inline int log2_floor(uint32_t v) { return 31 - __builtin_clz(v); }

// The parser's tokens, gathered in a small array and appended to the output a batch at a
// time: a vector's append per token costs a call and a zeroed element. Each token goes in
// field by field: copied whole, it would be read back as one word right after its fields
// were stored apart, which stalls the processor. The batch is read long after. The owner
// flushes the last batch.
class TokenSink {
 public:
  explicit TokenSink(std::vector<Token>* out) : out_(out) {}
  TokenSink(const TokenSink&) = delete;
  TokenSink& operator=(const TokenSink&) = delete;
  void put(const Token& t) {
    Token& d = batch_[count_];
    d.kind = t.kind;
    d.len = t.len;
    d.value = t.value;
    if (++count_ == kBatch) flush();
  }
  void flush() {
    out_->insert(out_->end(), batch_, batch_ + count_);
    count_ = 0;
  }

 private:
  static constexpr uint32_t kBatch = 256;
  std::vector<Token>* out_;
  uint32_t count_ = 0;
  Token batch_[kBatch];
};

inline bool same_state(const RecentState& a, const RecentState& b) {
  return a.last_len == b.last_len && a.dists[0] == b.dists[0] && a.dists[1] == b.dists[1] &&
         a.dists[2] == b.dists[2] && a.dists[3] == b.dists[3];
}

// Appends the tokens that copy `len` bytes from `dist` back at `pos`, coded from `state`
// (which they update).
void code_copy(const InputWindow& w, uint32_t pos, uint32_t len, uint32_t dist, bool repeat_last,
               RecentState* state, std::vector<Token>* out) {
  Token t{kLiteral, 0, 0};
  if (repeat_last && state->dists[0] == dist && state->last_len == len) {
    t = Token{kRepeatLast, static_cast<uint16_t>(len), 0};
  } else {
    for (int k = 0; k < 4 && t.len == 0; k++) {
      if (state->dists[k] == dist && len >= 2 && len <= kMaxRecentLength)
        t = Token{kRecent, static_cast<uint16_t>(len), static_cast<uint32_t>(k)};
    }
    if (t.len == 0 && len >= 3u + long_distance_bonus(dist) && len <= max_match_length(dist))
      t = Token{kMatch, static_cast<uint16_t>(len), dist};
    if (t.len == 0 && len == 2 && dist <= kMaxShortDistance) t = Token{kShort, 2, dist};
  }
  if (t.len == 0) {
    for (uint32_t i = 0; i < len; i++) out->push_back(literal_token(*w.at(pos + i)));
    return;
  }
  out->push_back(t);
  state->apply(t);
}

}  // namespace

void resolve_tokens(const InputWindow& w, uint32_t pos, RecentState assumed, const RecentState& assumed_end,
                    RecentState* actual, std::vector<Token>* tokens) {
  std::vector<Token> out;
  size_t k = 0;
  for (; k < tokens->size() && !same_state(assumed, *actual); k++) {
    const Token& t = (*tokens)[k];
    uint32_t len = t.len, dist = 0;
    switch (t.kind) {
      case kMatch: dist = t.value; break;
      case kRecent: dist = assumed.dists[t.value]; break;
      case kRepeatLast: dist = assumed.dists[0]; len = assumed.last_len; break;
      default:
        // Literals, filter records and short matches mean the same from any state.
        out.push_back(t);
        actual->apply(t);
        assumed.apply(t);
        pos += token_length(t);
        continue;
    }
    assumed.apply(t);
    code_copy(w, pos, len, dist, t.kind == kRepeatLast, actual, &out);
    pos += len;
  }
  // From the first point of agreement on, both states follow the same tokens: the actual
  // state ends where the parse ended, and the rest of the tokens stand as they are.
  if (same_state(assumed, *actual)) *actual = assumed_end;
  if (k == 0) return;
  if (out.size() == k) {
    std::copy(out.begin(), out.end(), tokens->begin());
    return;
  }
  out.insert(out.end(), tokens->begin() + static_cast<std::ptrdiff_t>(k), tokens->end());
  tokens->swap(out);
}

LazyParser::LazyParser(const LazyParams& params)
    : params_(params), rows_(params.row_bits, params.row_size) {}

void LazyParser::start_item(uint32_t pos, bool keep_history) {
  if (!keep_history) next_insert_ = pos;
  literal_run_ = 0;
}

void LazyParser::rebase(uint32_t shift) {
  rows_.rebase(shift);
  pairs_.rebase(shift);
  // A parser that has not run for a while may lag behind the shift.
  next_insert_ = next_insert_ > shift ? next_insert_ - shift : 0;
}

void LazyParser::insert_until(const InputWindow& w, uint32_t pos) {
  if (next_insert_ >= pos) return;
  rows_.insert_range(w, next_insert_, pos, kPrefetchAhead, w.end());
  // A pair match reaches kMaxShortDistance back at most: older pairs need not be entered,
  // the table's answer for every position from `pos` on is the same without them.
  pairs_.insert_range(w, pos - next_insert_ > kMaxShortDistance ? pos - kMaxShortDistance : next_insert_, pos);
  next_insert_ = pos;
}

inline LazyParser::Candidate LazyParser::evaluate(const InputWindow& w, const ParseState& st,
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
  // Catching up with a long stretch parsed elsewhere: the rows keep the latest entries of
  // their hashes, so the positions more than twice their capacity back would nearly all be
  // pushed out again by the later ones. They are left out.
  const uint32_t reach = 2u * static_cast<uint32_t>(params_.row_size) << params_.row_bits;
  if (pos > next_insert_ && pos - next_insert_ > reach) next_insert_ = pos - reach;
  TokenSink sink(out);
  while (pos < limit) {
    Candidate cand = evaluate(w, st, pos, clamp_end);
    if (cand.token.kind != kLiteral) {
      for (int step = 0; step < params_.lazy && pos + 1 < limit; step++) {
        if (cand.token.len >= params_.nice) break;
        Candidate next = evaluate(w, st, pos + 1, clamp_end);
        if (next.gain - kLiteralBits <= cand.gain) break;
        sink.put(literal_token(*w.at(pos)));
        pos++;
        cand = next;
      }
    }
    const Token t = cand.token;
    sink.put(t);
    if (t.kind == kLiteral) {
      // A long run of literals is most likely data that does not pack (packed or random):
      // the further it goes, the more positions are passed over without a search (and,
      // at the fastest level, without entering them into the finder, where they would
      // only push out useful entries). The first match ends the run.
      literal_run_++;
      uint32_t skip = literal_run_ >> params_.skip_shift;
      if (skip > kMaxSkip) skip = kMaxSkip;
      if (skip > limit - pos - 1) skip = limit - pos - 1;
      for (uint32_t k = 1; k <= skip; k++) sink.put(literal_token(*w.at(pos + k)));
      literal_run_ += skip;
      pos += 1 + skip;
      if (params_.enter_skipped) insert_until(w, pos);
      else if (next_insert_ < pos) next_insert_ = pos;
      continue;
    }
    literal_run_ = 0;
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
  sink.flush();
  st.pos = pos;
}

}  // namespace lz
