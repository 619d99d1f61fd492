// Near-optimal parsing (the best levels).
//
// The match finder runs ahead and leaves, for every position, the matches of increasing
// length that the binary tree yields. The parser then takes a window of up to kOptWindow
// positions and finds the cheapest way through it as a shortest path: node i is "the first
// i bytes of the window are coded", edges are literals, matches of every length a found
// match allows, reuses of the four recent distances, symbol 258 and length-2 short matches,
// priced by the cost model. The recent distances depend on the path, so each node keeps
// those of its cheapest incoming path (the usual approximation: the choice at a node does
// not look at how a different predecessor would have changed later prices).
//
// A match as long as the finder's comparison limit is taken at once: the window ends at its
// position and the finder has not searched the positions it covers.
#include <string.h>

#include <algorithm>

#include "qel/lz/parser.h"

namespace lz {

namespace {

constexpr uint32_t kOptWindow = 4096;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kMaxListLength = 64;

}  // namespace

ListFinder::ListFinder(const OptimalParams& params)
    : params_(params), tree_(params.hash_bits, params.nice, params.depth) {}

void ListFinder::start_item(uint32_t pos, bool keep_history, const InputWindow& w) {
  if (!keep_history) {
    tree_.drop_pending();
    next_ = pos;
    skip_until_ = 0;
  }
}

void ListFinder::rebase(uint32_t shift) {
  tree_.rebase(shift);
  pairs_.rebase(shift);
  next_ -= shift;
  skip_until_ = skip_until_ > shift ? skip_until_ - shift : 0;
}

void ListFinder::find(const InputWindow& w, uint32_t min_pos, uint32_t to, MatchLists* lists) {
  // Positions left pending at the end of the data before are entered a little after the
  // parse has passed them, when the window may already have let go of the oldest bytes
  // they could reach: no candidate is ever looked at before the first byte held.
  if (min_pos < w.begin()) min_pos = w.begin();
  tree_.insert_pending(w, min_pos);
  // One match at most per node visited.
  std::vector<Match>& found = found_;
  found.resize(static_cast<size_t>(params_.depth) + 1);
  for (uint32_t pos = next_; pos < to; pos++) {
    // Hashes ahead read at most a few bytes past the data end, into the zero padding.
    tree_.prefetch_head(w, pos + 4);
    tree_.prefetch_root(w, pos + 1);
    if (pos < skip_until_) {
      tree_.skip(w, pos, min_pos);
      pairs_.insert(w, pos);
      lists->flags.push_back(MatchLists::kSkipped);
      lists->offset.push_back(static_cast<uint32_t>(lists->matches.size()));
      continue;
    }
    uint32_t short_dist = pairs_.find_and_insert(w, pos, min_pos);
    int n = tree_.find(w, pos, min_pos, found.data());
    uint8_t flag = 0;
    if (short_dist != 0 && (n == 0 || found[0].len > 2)) lists->matches.push_back(Match{2, short_dist});
    int first = n > kMaxListLength ? n - kMaxListLength : 0;
    for (int k = first; k < n; k++) lists->matches.push_back(found[k]);
    if (n > 0 && found[n - 1].len >= params_.nice) {
      // Taken at once by the parser, extended as far as a symbol can carry it; the parser
      // goes on right after it, so that is where searching resumes.
      Match& m = lists->matches.back();
      uint32_t cap = max_match_length(m.dist);
      if (cap > w.end() - pos) cap = w.end() - pos;
      m.len = match_length(w.at(pos - m.dist), w.at(pos), cap);
      flag = MatchLists::kForced;
      skip_until_ = pos + m.len;
    }
    lists->flags.push_back(flag);
    lists->offset.push_back(static_cast<uint32_t>(lists->matches.size()));
  }
  if (to > next_) next_ = to;
}

OptimalParser::OptimalParser(const OptimalParams& params) : params_(params) {
  running_.clear();
  costs_.set_initial(nullptr, 0);
  nodes_.resize(kOptWindow + 2 * kMaxStepLength + 4);
  prices_.resize(nodes_.size());
}

void OptimalParser::parse(const InputWindow& w, ParseState& st, const MatchLists& lists,
                          uint32_t limit, uint32_t clamp_end, std::vector<Token>* out) {
  // Pricing passes work on ranges of this many positions, so that their counts follow
  // the data closely.
  const uint32_t part = params_.pass_range;
  while (st.pos < limit) {
    uint32_t stop = limit - st.pos > part ? st.pos + part : limit;
    parse_part(w, st, lists, stop, clamp_end, out);
  }
}

void OptimalParser::parse_part(const InputWindow& w, ParseState& st, const MatchLists& lists,
                          uint32_t limit, uint32_t clamp_end, std::vector<Token>* out) {
  const CostModel* costs = &costs_;
  CostModel refined;
  // Each extra pass parses the whole range with prices from the previous pass's counts;
  // only the last pass is kept.
  for (int pass = 1; pass < params_.passes && st.pos < limit; pass++) {
    ParseState trial = st;
    scratch_.clear();
    while (trial.pos < limit) parse_window(w, trial, lists, limit, clamp_end, *costs, &scratch_);
    Histogram h;
    h.clear();
    for (const Token& t : scratch_) h.count(t);
    refined.set_from_counts(h, false);
    costs = &refined;
  }
  while (st.pos < limit) {
    size_t before = out->size();
    parse_window(w, st, lists, limit, clamp_end, *costs, out);
    for (size_t k = before; k < out->size(); k++) running_.count((*out)[k]);
    since_update_ += static_cast<uint32_t>(out->size() - before);
    if (since_update_ >= 4096) update_costs();
  }
}

void OptimalParser::start_item(bool keep_history, const uint8_t* data, uint32_t size) {
  if (keep_history) return;
  running_.clear();
  since_update_ = 0;
  costs_.set_initial(data, size);
}

void OptimalParser::update_costs() {
  // Keep roughly the last 64 Ki symbols' worth of counts.
  uint64_t total = 0;
  for (int s = 0; s < kMainSymbols; s++) total += running_.main[s];
  if (total > 65536) {
    for (uint32_t& v : running_.main) v = (v + 1) / 2;
    for (uint32_t& v : running_.dist) v = (v + 1) / 2;
    for (uint32_t& v : running_.low) v = (v + 1) / 2;
    for (uint32_t& v : running_.replen) v = (v + 1) / 2;
  }
  costs_.set_from_counts(running_, false);
  since_update_ = 0;
}

uint32_t OptimalParser::parse_window(const InputWindow& w, ParseState& st, const MatchLists& lists,
                                     uint32_t limit, uint32_t clamp_end, const CostModel& c,
                                     std::vector<Token>* out) {
  const uint32_t start = st.pos;
  uint32_t n = limit - start;
  if (n > kOptWindow) n = kOptWindow;
  Node* nodes = nodes_.data();
  uint32_t* price = prices_.data();
  price[0] = 0;
  nodes[0].from = 0;
  nodes[0].recent = st.recent;
  for (uint32_t k = 1; k <= n + 2 * kMaxStepLength + 2; k++) price[k] = kInfinite;

  uint32_t end = n;
  Token forced{};
  bool have_forced = false;
  for (uint32_t i = 0; i < n; i++) {
    Node& node = nodes[i];
    if (price[i] == kInfinite) continue;
    if (i > 0) {
      node.recent = nodes[node.from].recent;
      for (int k = 0; k < node.pre_count; k++) node.recent.apply(node.pre[k]);
      node.recent.apply(node.token);
    }
    const uint32_t pos = start + i;
    const uint8_t* cur = w.at(pos);
    uint32_t avail = clamp_end - pos;
    if (avail > kMaxStepLength) avail = kMaxStepLength;
    const uint32_t li = pos - lists.first;
    const uint8_t flags = lists.flags[li];
    const Match* ms = lists.matches.data() + lists.offset[li];
    int count = static_cast<int>(lists.offset[li + 1] - lists.offset[li]);
    const RecentState& rs = node.recent;
    // The bytes after the longest match of a position a little ahead, which relax_after
    // reads (far back, rarely in cache).
    if (i + 4 < n) {
      const uint32_t ahead = li + 4;
      const uint32_t e = lists.offset[ahead + 1];
      if (e > lists.offset[ahead]) {
        const Match& m = lists.matches[e - 1];
        if (m.dist <= pos + 4 - w.begin()) __builtin_prefetch(w.at(pos + 4 - m.dist + m.len));
      }
    }

    if ((flags & MatchLists::kForced) && count > 0) {
      // Take a long match now, extended as far as the data and the length cap allow. The
      // finder has not searched the positions it covers, so the step must end where the
      // match ends; among the tokens that do, symbol 258 and the recent distances are the
      // cheap ones (a long stretch repeated again is coded with 258 alone).
      Match m = ms[count - 1];
      uint32_t cap = max_match_length(m.dist);
      if (cap > avail) cap = avail;
      uint32_t len = match_length(w.at(pos - m.dist), cur, cap);
      if (len >= 3u + long_distance_bonus(m.dist)) {
        forced = Token{kMatch, static_cast<uint16_t>(len), m.dist};
        uint32_t reach = pos - st.min_pos;
        uint32_t best = c.match_cost(len, m.dist);
        for (int r = 0; r < 4; r++) {
          uint32_t d = rs.dists[r];
          if (d == 0 || d > reach || match_length(w.at(pos - d), cur, len) != len) continue;
          if (r == 0 && rs.last_len == len && c.main[kSymRepeatLast] <= best) {
            best = c.main[kSymRepeatLast];
            forced = Token{kRepeatLast, static_cast<uint16_t>(len), 0};
          }
          if (len <= kMaxRecentLength && c.main[kSymRecentDist + r] + c.recent_len[len - 2] < best) {
            best = c.main[kSymRecentDist + r] + c.recent_len[len - 2];
            forced = Token{kRecent, static_cast<uint16_t>(len), static_cast<uint32_t>(r)};
          }
        }
        have_forced = true;
        end = i;
        break;
      }
    }

    const uint32_t base = price[i];
    auto relax = [&](uint32_t to, uint32_t p, const Token& t) {
      if (p < price[i + to]) {
        price[i + to] = p;
        Node& target = nodes[i + to];
        target.from = i;
        target.token = t;
        target.pre_count = 0;
      }
    };
    // A match followed by one literal and a reuse of the match's distance, priced as one
    // step: the cheapest path to the literal's node may have other recent distances, so
    // the window would not find this on its own.
    auto relax_after = [&](uint32_t len, uint32_t p, const Token& t, uint32_t dist) {
      uint32_t lit_pos = pos + len;
      uint32_t next = lit_pos + 1;
      if (next + 2 > clamp_end) return;
      uint32_t limit_len = clamp_end - next;
      if (limit_len > kMaxRecentLength) limit_len = kMaxRecentLength;
      uint32_t len2 = match_length(w.at(next - dist), w.at(next), limit_len);
      if (len2 < 2) return;
      uint8_t lit = *w.at(lit_pos);
      uint32_t total = p + c.main[lit] + c.main[kSymRecentDist] + c.recent_len[len2 - 2];
      const uint32_t to = i + len + 1 + len2;
      if (total < price[to]) {
        price[to] = total;
        Node& target = nodes[to];
        target.from = i;
        target.pre_count = 2;
        target.pre[0] = t;
        target.pre[1] = literal_token(lit);
        target.token = Token{kRecent, static_cast<uint16_t>(len2), 0};
      }
    };
    relax(1, base + c.main[*cur], literal_token(*cur));
    if (avail < 2) continue;

    // Recent distances and the repeat of the last match.
    uint32_t reach = pos - st.min_pos;
    for (int r = 0; r < 4; r++) {
      uint32_t d = rs.dists[r];
      if (d == 0 || d > reach || d > kMaxDistance) continue;
      bool seen = false;
      for (int q = 0; q < r; q++) seen |= rs.dists[q] == d;
      if (seen) continue;
      uint32_t limit_len = avail < kMaxRecentLength ? avail : kMaxRecentLength;
      uint32_t len = match_length(w.at(pos - d), cur, limit_len);
      if (len < 2) continue;
      uint32_t sym = base + c.main[kSymRecentDist + r];
      for (uint32_t l = 2; l <= len; l++) {
        relax(l, sym + c.recent_len[l - 2], Token{kRecent, static_cast<uint16_t>(l), static_cast<uint32_t>(r)});
      }
      relax_after(len, sym + c.recent_len[len - 2], Token{kRecent, static_cast<uint16_t>(len), static_cast<uint32_t>(r)}, d);
      if (r == 0 && rs.last_len >= 2 && rs.last_len <= avail &&
          match_length(w.at(pos - d), cur, rs.last_len) == rs.last_len) {
        relax(rs.last_len, base + c.main[kSymRepeatLast], Token{kRepeatLast, static_cast<uint16_t>(rs.last_len), 0});
      }
    }

    // Matches from the finder.
    if (flags & MatchLists::kSkipped) continue;
    uint32_t done = 1;  // lengths up to here are covered by closer matches
    for (int k = 0; k < count; k++) {
      Match m = ms[k];
      if (m.dist > reach) continue;
      uint32_t len = m.len > avail ? avail : m.len;
      if (m.len == 2) {
        if (len >= 2) relax(2, base + c.short_dist[m.dist - 1], Token{kShort, 2, m.dist});
        done = 2;
        continue;
      }
      uint32_t cap = max_match_length(m.dist);
      if (len > cap) len = cap;
      uint32_t from = 3 + long_distance_bonus(m.dist);
      if (from <= done) from = done + 1;
      if (from > len) continue;
      uint32_t dc = base + c.dist_cost(m.dist);
      int bonus = long_distance_bonus(m.dist);
      for (uint32_t l = from; l <= len; l++) {
        relax(l, dc + c.match_len[l - bonus - 3], Token{kMatch, static_cast<uint16_t>(l), m.dist});
      }
      if (k == count - 1) relax_after(len, dc + c.match_len[len - bonus - 3], Token{kMatch, static_cast<uint16_t>(len), m.dist}, m.dist);
      done = len;
    }
  }

  // Walk the cheapest path back from the window end and emit it in order.
  size_t first = out->size();
  for (uint32_t k = end; k > 0; k = nodes[k].from) {
    out->push_back(nodes[k].token);
    for (int q = nodes[k].pre_count - 1; q >= 0; q--) out->push_back(nodes[k].pre[q]);
  }
  std::reverse(out->begin() + first, out->end());
  for (size_t k = first; k < out->size(); k++) st.recent.apply((*out)[k]);
  st.pos = start + end;
  if (have_forced) {
    out->push_back(forced);
    st.recent.apply(forced);
    st.pos += forced.len;
  }
  return st.pos;
}

}  // namespace lz
