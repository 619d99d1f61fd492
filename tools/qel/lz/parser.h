// Parsers: turn the bytes of an InputWindow into tokens, keeping track of the decoder state
// that the choice of tokens depends on (the recent distances and the last match length).
//
// Every parser obeys the same limits: a token starts before `limit` and ends at or before
// `clamp_end` (the end of the item, or a position where a filter record must be placed);
// no token writes more than kMaxStepLength bytes; distances stay within kMaxDistance and
// never reach before `min_pos`.
#pragma once

#include <stdint.h>

#include <vector>

#include "qel/lz/cost_model.h"
#include "qel/lz/input_window.h"
#include "qel/lz/match_finder.h"
#include "qel/lz/row_finder.h"
#include "qel/lz/tokens.h"

namespace lz {

struct ParseState {
  RecentState recent;     // decoder's recent distances and last length at `pos`
  uint32_t pos = 1;       // next position to parse
  uint32_t min_pos = 1;   // first position a match may copy from
};

// Longest length a match symbol can code at this distance (the decoder adds the long
// distance bonus), within the per-step cap.
inline uint32_t max_match_length(uint32_t dist) {
  uint32_t n = kMaxCodedLength + 3 + long_distance_bonus(dist);
  return n < static_cast<uint32_t>(kMaxStepLength) ? n : kMaxStepLength;
}
constexpr uint32_t kMaxRecentLength = kMaxCodedLength + 2;  // 257

struct LazyParams {
  int row_bits;   // 2^row_bits rows in the finder
  int row_size;   // positions a row remembers
  int depth;      // candidates per search
  uint32_t nice;  // stop searching at this length
  int lazy;       // positions to look ahead before committing to a match (0 = greedy)
  int skip_shift; // searches thin out after 2^skip_shift literals in a row
  bool enter_skipped;  // positions passed over are still entered into the finder
};

// Tokens parsed from an assumed decoder state (a part of the input parsed before the part
// ahead of it was done) re-expressed so that they write the same bytes from the `actual`
// state: recent-distance references are turned back into distances and coded again from
// `actual`, which follows them; once both states agree, the tokens stay as they are.
// `pos` is the position of the first token; `assumed_end` is the state after the tokens as
// parsed (from `assumed`), which `actual` reaches too once the two agree.
void resolve_tokens(const InputWindow& w, uint32_t pos, RecentState assumed, const RecentState& assumed_end,
                    RecentState* actual, std::vector<Token>* tokens);

class LazyParser {
 public:
  explicit LazyParser(const LazyParams& params);
  void start_item(uint32_t pos, bool keep_history);
  void parse(const InputWindow& w, ParseState& st, uint32_t limit, uint32_t clamp_end,
             std::vector<Token>* out);
  void rebase(uint32_t shift);
  // Positions before `pos` are no longer held: never enter them.
  void catch_up(uint32_t pos) {
    if (next_insert_ < pos) next_insert_ = pos;
  }

 private:
  struct Candidate {
    Token token;
    int gain;  // estimated bits saved against literals
  };
  __attribute__((always_inline)) inline Candidate evaluate(const InputWindow& w, const ParseState& st,
                                                          uint32_t pos, uint32_t clamp_end);
  void insert_until(const InputWindow& w, uint32_t pos);

  LazyParams params_;
  RowFinder rows_;
  PairTable pairs_;
  uint32_t next_insert_ = 1;  // positions below have been entered into the finder
  uint32_t literal_run_ = 0;  // literals in a row just before the parse position
};

struct OptimalParams {
  int hash_bits;
  uint32_t nice;  // tree comparison limit; a match this long is taken at once
  int depth;
  int passes;     // parses per range: later passes price with the previous pass's counts
  uint32_t pass_range;  // positions per range
};

// Match lists for a range of positions, as the binary tree finder produces them. A position
// inside a long match that the finder took at once is marked skipped and has no list.
struct MatchLists {
  uint32_t first = 0;                // position of entry 0
  std::vector<uint32_t> offset;      // per position: start index in `matches`, plus an end entry
  std::vector<uint8_t> flags;        // per position: kForced, kSkipped
  std::vector<Match> matches;
  static constexpr uint8_t kForced = 1;   // the last match is at least `nice` long: take it
  static constexpr uint8_t kSkipped = 2;  // inside a forced match: no search was made
  uint32_t end() const { return first + static_cast<uint32_t>(flags.size()); }
  void clear(uint32_t from) {
    first = from;
    offset.assign(1, 0);
    flags.clear();
    matches.clear();
  }
};

// Fills match lists position by position. Runs ahead of the parser (possibly in its own
// thread); its decisions depend only on the data, never on the parse.
class ListFinder {
 public:
  explicit ListFinder(const OptimalParams& params);
  void start_item(uint32_t pos, bool keep_history, const InputWindow& w);
  // Appends lists for positions [next, to) to `lists` (which must end at `next`).
  void find(const InputWindow& w, uint32_t min_pos, uint32_t to, MatchLists* lists);
  uint32_t next() const { return next_; }
  void rebase(uint32_t shift);

 private:
  OptimalParams params_;
  BinaryTreeFinder tree_;
  PairTable pairs_;
  uint32_t next_ = 1;        // next position to search
  uint32_t skip_until_ = 0;  // positions below are inside a forced match
  std::vector<Match> found_;
};

class OptimalParser {
 public:
  explicit OptimalParser(const OptimalParams& params);
  // A non-solid item starts pricing afresh from the byte counts of its first data.
  void start_item(bool keep_history, const uint8_t* data, uint32_t size);
  // Parses [st.pos, limit) using the lists, which must cover every position up to `limit`.
  void parse(const InputWindow& w, ParseState& st, const MatchLists& lists, uint32_t limit,
             uint32_t clamp_end, std::vector<Token>* out);
  CostModel& costs() { return costs_; }

 private:
  // A position of the parse window: the cheapest known way to reach it (its price, in cost
  // units, is kept apart in prices_, which the relaxation loops scan).
  struct Node {
    uint32_t from;       // window index the cheapest path comes from
    Token token;         // the token on that last step
    uint8_t pre_count;   // tokens before `token` on the same step (a match, a literal, ...)
    Token pre[2];
    RecentState recent;  // decoder state after the path (set when the node is expanded)
  };
  uint32_t parse_window(const InputWindow& w, ParseState& st, const MatchLists& lists,
                        uint32_t limit, uint32_t clamp_end, const CostModel& costs,
                        std::vector<Token>* out);

  void update_costs();
  void parse_part(const InputWindow& w, ParseState& st, const MatchLists& lists, uint32_t limit,
                  uint32_t clamp_end, std::vector<Token>* out);

  OptimalParams params_;
  CostModel costs_;
  Histogram running_;           // counts of the recent output, halved now and then
  uint32_t since_update_ = 0;   // tokens emitted since costs_ was last rebuilt
  std::vector<Node> nodes_;
  std::vector<uint32_t> prices_;
  std::vector<Token> scratch_;
};

}  // namespace lz
