#include "qel/lz/lz_encoder.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include "qel/lz/block_coder.h"
#include "qel/lz/input_window.h"
#include "qel/lz/parser.h"

using namespace lz;

namespace {

// Input is taken in batches of this size; parsing (or the match search) of one batch runs
// beside the coding (or parsing) of the previous one.
constexpr uint32_t kBatch = LzEncoder::kBatchSize;
// Bytes kept after the last position a batch may search, so that every search and every
// tree insertion sees a full-length comparison.
constexpr uint32_t kLookahead = 272;
// The window buffer holds one window of history behind the parse position plus up to three
// batches of data ahead of it (the batch being parsed, the one being searched, the new one).
constexpr uint32_t kBufferSize = kWindowSize + 3 * kBatch + 2 * kLookahead + 16;

struct LevelParams {
  bool optimal;
  LazyParams lazy;
  OptimalParams opt;
  CoderParams coder;
  // Lazy levels: the share (of 256) of a round's range that the first parser takes; the
  // second parser's share runs beside the coding of the previous round.
  uint32_t first_share;
  // Lazy levels: what coding an item of a group costs, in bytes parsed at the same cost:
  // a share (of 256) of its size, and a fixed part for the tables that each item sends
  // (for a small item this is the larger part).
  uint32_t code_share;
  uint32_t item_code_cost;
  uint32_t catch_up_share;
};

// A round of the lazy levels whose range is at least this long is parsed in two parts by
// two parsers, which may run on two threads. The split depends on the data alone, so the
// output is the same for any thread count.
constexpr uint32_t kSplitMin = 256 * 1024;

LevelParams level_params(int level) {
  if (level < 1) level = 1;
  if (level > 5) level = 5;
  switch (level) {
    case 1: return {false, {16, 4, 2, 24, 0, 6, false}, {}, {8192, 1u << 18}, 204, 96, 15000, 128};
    case 2: return {false, {17, 16, 12, 48, 1, 6, true}, {}, {4096, 1u << 18}, 152, 48, 7000, 64};
    case 3: return {false, {17, 32, 24, 128, 2, 6, true}, {}, {4096, 1u << 18}, 144, 24, 5000, 96};
    case 4: return {true, {}, {20, 96, 24, 2, 65536}, {2048, 1u << 18}, 0, 0, 0, 0};
    default: return {true, {}, {20, 259, 128, 3, 65536}, {1024, 1u << 18}, 0, 0, 0, 0};
  }
}

}  // namespace

struct LzEncoder::Impl {
  LzOptions options;
  LevelParams params;
  InputWindow window{kBufferSize};
  ParseState state;
  std::unique_ptr<LazyParser> lazy;
  std::unique_ptr<LazyParser> lazy_second;  // parses the second part of a split round (made at the first)
  std::unique_ptr<ListFinder> finder;
  std::unique_ptr<OptimalParser> optimal;
  BlockCoder coder;
  bool first_item = true;

  // The current item.
  // Positions are 32-bit and shifted down now and then; `shifted` adds up the shifts so that
  // item offsets can be taken in 64 bits (items may be larger than the position range).
  uint64_t shifted = 0;
  uint64_t item_start = 0;  // stream position of the item's first byte, shifts included
  uint32_t item_first = 0;  // the same as a current position (valid until the next shift)
  // The item's filter records so far: where each stands, and its bytes for the coder.
  std::vector<uint64_t> record_positions;
  std::vector<std::vector<uint8_t>> record_bytes;
  size_t next_record = 0;

  explicit Impl(const LzOptions& o) : options(o), params(level_params(o.level)), coder(params.coder) {
    if (params.optimal) {
      finder.reset(new ListFinder(params.opt));
      optimal.reset(new OptimalParser(params.opt));
    } else {
      lazy.reset(new LazyParser(params.lazy));
    }
  }

  // Item offset of a position.
  uint64_t offset_of(uint32_t pos) const { return pos + shifted - item_start; }

  // Parses from st.pos up to `limit`, placing filter records at their positions (`record`:
  // the next record to place). `parser` is null at the optimal levels, which use `lists`.
  // Tokens end at the item end, at the next record, and within the data held (`data_end`).
  void parse_range(LazyParser* parser, ParseState& st, size_t& record, uint32_t limit, uint32_t data_end,
                   const MatchLists* lists, std::vector<Token>* out) const {
    for (;;) {
      while (record < record_positions.size() && record_positions[record] <= offset_of(st.pos)) {
        out->push_back(Token{kFilter, 0, static_cast<uint32_t>(record)});
        record++;
      }
      if (st.pos >= limit) break;
      // Within the data held, which ends at the item end once everything has been fed.
      uint32_t clamp = data_end;
      if (record < record_positions.size()) {
        uint64_t ahead = record_positions[record] - offset_of(st.pos);
        if (ahead < clamp - st.pos) clamp = st.pos + static_cast<uint32_t>(ahead);
      }
      uint32_t stop = limit < clamp ? limit : clamp;
      if (parser) parser->parse(window, st, stop, clamp, out);
      else optimal->parse(window, st, *lists, stop, clamp, out);
    }
  }

  // Lazy levels: parses [state.pos, limit) into `out`, in two parts when the range is long
  // (the first part by `lazy` on the second thread, the second by `lazy_second` on this one
  // after `beside`, the coding of the previous round); otherwise the parse runs beside it.
  // With no tokens to code beside it (the first round of an item), the parts are even.
  template <typename B>
  void parse_lazy_round(uint32_t limit, uint32_t data_end, std::vector<Token>* out, bool coding, B&& beside) {
    const uint32_t from = state.pos;
    if (limit <= from || limit - from < kSplitMin) {
      run_stages(use_threads, [&] { parse_range(lazy.get(), state, next_record, limit, data_end, nullptr, out); },
                 beside);
      return;
    }
    const uint32_t share = coding ? params.first_share : 128;
    const uint32_t mid = from + static_cast<uint32_t>(static_cast<uint64_t>(limit - from) * share / 256);
    if (!lazy_second) {
      // Its finder starts with the history that a match may still reach.
      lazy_second.reset(new LazyParser(params.lazy));
      uint32_t first = window.begin() > state.min_pos ? window.begin() : state.min_pos;
      lazy_second->start_item(first, false);
    }
    // A parser that sat out rounds catches up with the data still held.
    lazy_second->catch_up(window.begin());
    size_t record = next_record;
    while (record < record_positions.size() && record_positions[record] <= offset_of(mid)) record++;
    ParseState second = state;
    second.pos = mid;
    const RecentState assumed = second.recent;  // a guess: the state where the first part starts
    second_tokens.clear();
    // The first part's tokens end at `mid`.
    run_stages(use_threads, [&] { parse_range(lazy.get(), state, next_record, mid, mid, nullptr, out); },
               [&] {
                 beside();
                 parse_range(lazy_second.get(), second, record, limit, data_end, nullptr, &second_tokens);
               });
    RecentState actual = state.recent;
    resolve_tokens(window, mid, assumed, second.recent, &actual, &second_tokens);
    out->insert(out->end(), second_tokens.begin(), second_tokens.end());
    state.pos = second.pos;
    state.recent = actual;
    next_record = record;
  }

  void maybe_rebase(MatchLists* lists) {
    if (window.end() < options.rebase_at) return;
    // Keep every position that may still be read: one window behind the parse position.
    // The shift is a multiple of the cyclic table size so that table slots stay where
    // they are.
    if (state.pos <= kWindowSize + 1) return;
    uint32_t keep = state.pos - kWindowSize - 1;
    uint32_t shift = (keep - 1) & ~(kCyclicSize - 1);
    if (shift == 0) return;
    window.discard_before(shift + 1);
    window.rebase(shift);
    state.pos -= shift;
    state.min_pos = state.min_pos > shift ? state.min_pos - shift : 1;
    item_first = item_first > shift ? item_first - shift : 0;
    shifted += shift;
    if (lazy) lazy->rebase(shift);
    if (lazy_second) lazy_second->rebase(shift);
    if (finder) finder->rebase(shift);
    if (lists) lists->first -= shift;
    rebases++;
  }

  // Appends the next part of the item; returns the bytes taken.
  size_t feed(const uint8_t* data, size_t size) {
    uint32_t n = size > kBatch ? kBatch : static_cast<uint32_t>(size);
    return window.append(data, n, oldest_needed());
  }

  // The oldest position a match from the parse position may still reach.
  uint32_t oldest_needed() const {
    uint32_t keep_from = state.pos > kWindowSize + 1 ? state.pos - kWindowSize - 1 : 0;
    return keep_from < window.begin() ? window.begin() : keep_from;
  }

  // Runs `a` on a second thread beside `b` when `threads`, else one after the other.
  template <typename A, typename B>
  static void run_stages(bool threads, A&& a, B&& b) {
    if (threads) {
      std::thread worker(a);
      b();
      worker.join();
    } else {
      a();
      b();
    }
  }

  // Starts an item; its bytes come through feed_part.
  void begin() {
    if (!waiting.empty()) throw std::logic_error("an item packed while a group waits to be coded");
    started = false;
    record_positions.clear();
    record_bytes.clear();
    next_record = 0;
    pushed = 0;
    stream_out.clear();
  }

  // The parts of the item in order; `last` ends it. Records lie at or after the start of
  // their part (item offsets). The packed bytes coded so far are appended to `out`.
  void feed_part(const uint8_t* data, size_t size, const std::vector<LzFilterRecord>& recs, bool last,
                 std::vector<uint8_t>* out) {
    for (const LzFilterRecord& r : recs) {
      record_positions.push_back(r.position);
      record_bytes.push_back(r.bytes);
    }
    if (!started) start(data, size);
    pushed += size;
    // An item of one batch has nothing to overlap; more parts to come mean more batches.
    use_threads = options.threads > 1 && (pushed > kBatch || !last);
    if (lazy)
      encode_lazy(data, size, last);
    else
      encode_optimal(data, size, last);
    if (last) coder.finish_item();
    if (out->empty())
      out->swap(stream_out);
    else
      out->insert(out->end(), stream_out.begin(), stream_out.end());
    stream_out.clear();
  }

  void start(const uint8_t* data, size_t size) {
    started = true;
    bool keep = options.solid && !first_item;
    first_item = false;
    maybe_rebase(nullptr);
    item_first = window.end();
    item_start = item_first + shifted;
    if (!keep) {
      window.restart(item_first);
      state = ParseState();
      state.pos = state.min_pos = item_first;
    }
    coder.start_item(options.solid, &stream_out, &record_bytes);
    if (lazy) {
      lazy->start_item(item_first, keep);
      if (lazy_second) lazy_second->start_item(item_first, keep);
      parsed_all = false;
      lazy_ready.clear();
    } else {
      finder->start_item(item_first, keep, window);
      optimal->start_item(keep, data, static_cast<uint32_t>(size < kBatch ? size : kBatch));
      searched_all = false;
      lists_ready.clear(item_first);
    }
  }

  // How far a round may go: to the end of the data held once the item's data is complete,
  // else a lookahead short of it, so that every search sees a full-length comparison.
  uint32_t round_end(bool final_data, uint32_t data_end) const {
    if (final_data) return data_end;
    return data_end - state.pos > kLookahead ? data_end - kLookahead : state.pos;
  }

  // Lazy levels: round r parses batch r on the second thread while this thread codes the
  // tokens of batch r - 1. A part that is not the last one leaves the tokens of its last
  // round for the next part's first round.
  void encode_lazy(const uint8_t* data, size_t size, bool last) {
    size_t fed = 0;
    std::vector<Token>& ready = lazy_ready;
    std::vector<Token>& fresh = lazy_fresh;
    for (;;) {
      if (last ? (parsed_all && ready.empty()) : fed == size) break;
      maybe_rebase(nullptr);
      if (fed < size) fed += feed(data + fed, size - fed);
      const bool final_data = last && fed == size;
      const uint32_t data_end = window.end();
      const uint32_t parse_to = round_end(final_data, data_end);
      const bool parse_now = !parsed_all;
      fresh.clear();
      auto code_ready = [&] { coder.add(ready.data(), ready.size()); };
      if (parse_now) parse_lazy_round(parse_to, data_end, &fresh, !ready.empty(), code_ready);
      else code_ready();
      if (parse_now && final_data) parsed_all = true;
      ready.swap(fresh);
    }
  }

  // Optimal levels: round r searches batch r on the second thread while this thread parses
  // and codes batch r - 1 with the lists found in the previous round.
  void encode_optimal(const uint8_t* data, size_t size, bool last) {
    size_t fed = 0;
    MatchLists& ready = lists_ready;
    MatchLists& fresh = lists_fresh;
    std::vector<Token>& tokens = lazy_fresh;
    for (;;) {
      if (last ? (searched_all && state.pos >= window.end()) : fed == size) break;
      maybe_rebase(&ready);
      if (fed < size) fed += feed(data + fed, size - fed);
      const bool final_data = last && fed == size;
      const uint32_t data_end = window.end();
      const uint32_t from = finder->next();
      uint32_t search_to = data_end;
      if (!final_data) search_to = data_end - from > kLookahead ? data_end - kLookahead : from;
      const uint32_t min_pos = state.min_pos;
      const bool search_now = !searched_all;
      fresh.clear(finder->next());
      run_stages(use_threads, [&] { if (search_now) finder->find(window, min_pos, search_to, &fresh); },
                 [&] {
                   tokens.clear();
                   parse_range(nullptr, state, next_record, ready.end(), data_end, &ready, &tokens);
                   coder.add(tokens.data(), tokens.size());
                 });
      if (search_now && final_data) searched_all = true;
      std::swap(ready, fresh);
    }
  }

  // One item of a group: where it lies in the window, its records, its tokens.
  struct GroupSlot {
    uint32_t first;  // window position of its first byte
    uint32_t size;
    const std::vector<LzFilterRecord>* records;
    std::vector<std::vector<uint8_t>> record_bytes;
    std::vector<Token> tokens;
    RecentState assumed;  // parse state at its start, as the parser of its run assumed it
  };

  // Parses one item of a group with `parser`, records placed at their offsets.
  void parse_group_item(LazyParser* parser, ParseState& st, GroupSlot& slot) {
    parser->start_item(slot.first, true);
    slot.assumed = st.recent;
    const uint32_t end = slot.first + slot.size;
    const std::vector<LzFilterRecord>& recs = *slot.records;
    size_t record = 0;
    for (;;) {
      while (record < recs.size() && recs[record].position <= st.pos - slot.first) {
        slot.tokens.push_back(Token{kFilter, 0, static_cast<uint32_t>(record)});
        record++;
      }
      if (st.pos >= end) break;
      uint32_t clamp = end;
      if (record < recs.size() && recs[record].position < clamp - slot.first)
        clamp = slot.first + static_cast<uint32_t>(recs[record].position);
      parser->parse(window, st, clamp, clamp, &slot.tokens);
    }
  }

  void code_group_item(GroupSlot& slot, std::vector<uint8_t>* out) {
    coder.start_item(options.solid, out, &slot.record_bytes);
    coder.add(slot.tokens.data(), slot.tokens.size());
    coder.finish_item();
  }

  // Parses a group and codes the group before it (`waiting`) beside the parse; returns the
  // packed data of the coded items. The group waits in turn.
  std::vector<std::vector<uint8_t>> submit_group(const std::vector<LzEncoder::GroupItem>& items) {
    maybe_rebase(nullptr);
    if (first_item) {
      // The first item of the stream starts it.
      first_item = false;
      uint32_t p = window.end();
      window.restart(p);
      state = ParseState();
      state.pos = state.min_pos = p;
      lazy->start_item(p, false);
      if (lazy_second) lazy_second->start_item(p, false);
    }
    std::vector<GroupSlot> slots(items.size());
    uint64_t total = 0;
    for (size_t i = 0; i < items.size(); i++) {
      GroupSlot& slot = slots[i];
      slot.first = window.end();
      slot.size = static_cast<uint32_t>(items[i].size);
      slot.records = &items[i].records;
      for (const LzFilterRecord& r : items[i].records) slot.record_bytes.push_back(r.bytes);
      // Token lists come back from the items coded before: a list grown token by token
      // would be copied over and over.
      if (!token_pool.empty()) {
        slot.tokens.swap(token_pool.back());
        token_pool.pop_back();
      }
      slot.tokens.reserve(slot.size + items[i].records.size());
      // The buffer holds a window of history and three batches ahead: a group always fits.
      if (window.append(items[i].data, slot.size, oldest_needed()) != slot.size)
        throw std::length_error("a group larger than the input buffer");
      total += slot.size;
    }
    // The second run is parsed after the coding of the waiting group, on the same thread,
    // and its parser first enters the first run's positions (catch_up_share of the cost of
    // parsing them). The first run takes F = (coding + total) / (2 - share) bytes, which
    // evens out the two threads; the sizes alone decide. The second run starts at an item
    // boundary with a guessed state, resolved once the first run's end is known.
    uint64_t coding = 0;
    for (const GroupSlot& slot : waiting) coding += params.item_code_cost + uint64_t{slot.size} * params.code_share / 256;
    uint64_t first_bytes = (total + coding) * 256 / (512 - params.catch_up_share);
    if (first_bytes > total) first_bytes = total;
    size_t split = 0;
    uint64_t before = 0;
    while (split < slots.size() && before + slots[split].size / 2 < first_bytes) before += slots[split++].size;
    if (split == 0) split = slots.size() > 1 ? 1 : 0;
    if (split < slots.size() && !lazy_second) {
      lazy_second.reset(new LazyParser(params.lazy));
      uint32_t first = window.begin() > state.min_pos ? window.begin() : state.min_pos;
      lazy_second->start_item(first, false);
    }
    lazy->catch_up(window.begin());
    if (lazy_second) lazy_second->catch_up(window.begin());
    ParseState second = state;
    if (split < slots.size()) second.pos = slots[split].first;
    std::vector<std::vector<uint8_t>> done(waiting.size());
    const bool threads = options.threads > 1 && split > 0 && (split < slots.size() || !waiting.empty());
    auto first_run = [&] {
      for (size_t i = 0; i < split; i++) parse_group_item(lazy.get(), state, slots[i]);
    };
    auto second_run = [&] {
      for (size_t i = 0; i < waiting.size(); i++) code_group_item(waiting[i], &done[i]);
      for (size_t i = split; i < slots.size(); i++) parse_group_item(lazy_second.get(), second, slots[i]);
    };
    run_stages(threads, first_run, second_run);
    if (split < slots.size()) {
      RecentState actual = state.recent;
      for (size_t i = split; i < slots.size(); i++) {
        const RecentState& end = i + 1 < slots.size() ? slots[i + 1].assumed : second.recent;
        resolve_tokens(window, slots[i].first, slots[i].assumed, end, &actual, &slots[i].tokens);
      }
      state.pos = second.pos;
      state.recent = actual;
    }
    for (GroupSlot& slot : slots) slot.records = nullptr;  // the caller's, gone after the call
    waiting.swap(slots);
    recycle(&slots);
    return done;
  }

  // Codes the waiting group.
  std::vector<std::vector<uint8_t>> finish_groups() {
    std::vector<std::vector<uint8_t>> done(waiting.size());
    for (size_t i = 0; i < waiting.size(); i++) code_group_item(waiting[i], &done[i]);
    recycle(&waiting);
    return done;
  }

  // Keeps the token lists of coded items for the items to come.
  void recycle(std::vector<GroupSlot>* coded) {
    for (GroupSlot& slot : *coded) {
      slot.tokens.clear();
      token_pool.push_back(std::move(slot.tokens));
    }
    coded->clear();
  }

  // A group parsed and not yet coded.
  std::vector<GroupSlot> waiting;
  std::vector<std::vector<Token>> token_pool;

  // The item being coded.
  bool started = false;
  uint64_t pushed = 0;  // item bytes handed over so far
  std::vector<uint8_t> stream_out;  // packed bytes not yet handed out
  // Work carried from one round to the next (and from one part to the next).
  std::vector<Token> lazy_ready, lazy_fresh, second_tokens;
  bool parsed_all = false;
  MatchLists lists_ready, lists_fresh;
  bool searched_all = false;

  uint64_t rebases = 0;
  bool use_threads = false;
};

LzEncoder::LzEncoder(const LzOptions& options) : impl_(new Impl(options)) {}
LzEncoder::~LzEncoder() = default;

std::vector<uint8_t> LzEncoder::encode_item(const uint8_t* data, size_t size,
                                            const std::vector<LzFilterRecord>& records) {
  std::vector<uint8_t> out;
  impl_->begin();
  impl_->feed_part(data, size, records, true, &out);
  return out;
}

void LzEncoder::begin_item() { impl_->begin(); }

void LzEncoder::encode_part(const uint8_t* data, size_t size, const std::vector<LzFilterRecord>& records, bool last,
                            std::vector<uint8_t>* out) {
  impl_->feed_part(data, size, records, last, out);
}

void LzEncoder::set_solid(bool solid) { impl_->options.solid = solid; }

LzStats LzEncoder::stats() const {
  LzStats s;
  s.blocks = impl_->coder.blocks_written();
  s.delta_headers = impl_->coder.delta_headers();
  s.reused_tables = impl_->coder.reused_tables();
  s.rebases = impl_->rebases;
  s.header_bits = impl_->coder.header_bits();
  return s;
}

std::vector<std::vector<uint8_t>> LzEncoder::submit_solid_group(const std::vector<GroupItem>& items) {
  size_t total = 0;
  bool fits = impl_->lazy != nullptr && impl_->options.solid;
  for (const GroupItem& item : items) {
    fits = fits && item.size > 0 && item.size <= kBatchSize;
    total += item.size;
  }
  if (!fits || total > kMaxGroupSize) {
    std::vector<std::vector<uint8_t>> out = impl_->finish_groups();
    for (const GroupItem& item : items) out.push_back(encode_item(item.data, item.size, item.records));
    return out;
  }
  return impl_->submit_group(items);
}

std::vector<std::vector<uint8_t>> LzEncoder::finish_groups() { return impl_->finish_groups(); }

std::vector<std::vector<uint8_t>> LzEncoder::encode_solid_group(const std::vector<GroupItem>& items) {
  std::vector<std::vector<uint8_t>> out = submit_solid_group(items);
  std::vector<std::vector<uint8_t>> rest = finish_groups();
  for (std::vector<uint8_t>& packed : rest) out.push_back(std::move(packed));
  return out;
}

std::vector<std::vector<uint8_t>> LzEncoder::encode_items(
    const std::vector<std::pair<const uint8_t*, size_t>>& items) {
  std::vector<std::vector<uint8_t>> out(items.size());
  if (impl_->options.solid || impl_->options.threads < 2 || items.size() < 2) {
    for (size_t i = 0; i < items.size(); i++) out[i] = encode_item(items[i].first, items[i].second);
    return out;
  }
  // Two encoders of one thread each take the items in turn from a shared counter.
  std::atomic<size_t> next{0};
  LzOptions single = impl_->options;
  single.threads = 1;
  LzEncoder other(single);
  auto work = [&](LzEncoder& encoder) {
    for (size_t i = next++; i < items.size(); i = next++) {
      out[i] = encoder.encode_item(items[i].first, items[i].second);
    }
  };
  int saved = impl_->options.threads;
  impl_->options.threads = 1;
  std::thread helper([&] { work(other); });
  work(*this);
  helper.join();
  impl_->options.threads = saved;
  return out;
}
