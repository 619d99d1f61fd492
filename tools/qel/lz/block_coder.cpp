#include "qel/lz/block_coder.h"

#include <math.h>
#include <string.h>

#include "qel/lz/huffman.h"
#include "qel/lz/table_header.h"

namespace lz {

namespace {

// Low-distance coding of a match: its four low bits, the repeat code, or nothing because a
// repeat code before it stands for it.
constexpr uint8_t kLowImplicit = 17;
constexpr uint8_t kNoLow = 0xFF;  // not a match with a low-distance symbol

inline bool has_low_symbol(const Token& t) {
  return t.kind == kMatch && dist_slot(t.value - 1) > 9;
}

// Chooses the low-distance codes of a block, starting from `prev_low`: the repeat code is
// used when this match and the next 15 such matches of the block all carry the previous
// low bits (the decoder then reads no low symbol for those 15). Returns the low bits
// remembered at the end.
int decide_low_codes(const Token* tokens, size_t n, int prev_low, uint8_t* codes) {
  std::vector<uint32_t> longs;
  for (size_t k = 0; k < n; k++) {
    codes[k] = kNoLow;
    if (has_low_symbol(tokens[k])) longs.push_back(static_cast<uint32_t>(k));
  }
  size_t j = 0;
  while (j < longs.size()) {
    int v = (tokens[longs[j]].value - 1) & 15;
    bool run = v == prev_low && j + 16 <= longs.size();
    for (size_t q = j + 1; run && q < j + 16; q++) run = static_cast<int>((tokens[longs[q]].value - 1) & 15) == prev_low;
    if (run) {
      codes[longs[j]] = kLowDistRepeat;
      for (size_t q = j + 1; q < j + 16; q++) codes[longs[q]] = kLowImplicit;
      j += 16;
    } else {
      codes[longs[j]] = static_cast<uint8_t>(v);
      prev_low = v;
      j++;
    }
  }
  return prev_low;
}

// The histogram of a block from that of its tokens (`counts`) and their low-distance codes.
void block_histogram(const Token* tokens, size_t n, const uint8_t* low_codes, const Histogram& counts,
                     Histogram* h) {
  *h = counts;
  for (size_t k = 0; k < n; k++) {
    uint8_t code = low_codes[k];
    if (code == kLowDistRepeat || code == kLowImplicit) {
      h->low[(tokens[k].value - 1) & 15]--;
      if (code == kLowDistRepeat) h->low[kLowDistRepeat]++;
    }
  }
  h->main[kSymEndOfBlock]++;
}

// c * log2(c) of the small counts (most counts of a piece are small), taken from a table
// made with the same arithmetic.
constexpr uint32_t kSmallCounts = 1024;
struct CountBits {
  double bits[kSmallCounts];
  CountBits() {
    for (uint32_t c = 0; c < kSmallCounts; c++) bits[c] = c ? static_cast<double>(c) * log2(static_cast<double>(c)) : 0;
  }
};

double entropy_bits(const uint32_t* counts, int n, int* used) {
  static const CountBits table;
  double total = 0, sum = 0;
  for (int i = 0; i < n; i++) {
    if (counts[i] == 0) continue;
    double c = counts[i];
    total += c;
    sum += counts[i] < kSmallCounts ? table.bits[counts[i]] : c * log2(c);
    (*used)++;
  }
  return total > 0 ? total * log2(total) - sum : 0;
}

double estimate_bits(const Histogram& h) {
  int used = 0;
  double bits = entropy_bits(h.main, kMainSymbols, &used) + entropy_bits(h.dist, kDistSymbols, &used) +
                entropy_bits(h.low, kLowDistSymbols, &used) + entropy_bits(h.replen, kRepLenSymbols, &used);
  // A header costs roughly a few bits per used symbol (its code length, mostly run-length
  // or difference coded) plus the level code.
  return bits + 40 + 3.5 * used;
}

void lengths_for(const Histogram& h, uint8_t* lengths) {
  build_code_lengths(h.main, kMainSymbols, kMaxCodeLength, lengths);
  build_code_lengths(h.dist, kDistSymbols, kMaxCodeLength, lengths + kMainSymbols);
  build_code_lengths(h.low, kLowDistSymbols, kMaxCodeLength, lengths + kMainSymbols + kDistSymbols);
  build_code_lengths(h.replen, kRepLenSymbols, kMaxCodeLength,
                     lengths + kMainSymbols + kDistSymbols + kLowDistSymbols);
}

uint64_t histogram_bits(const Histogram& h, const uint8_t* lengths) {
  const uint32_t* parts[4] = {h.main, h.dist, h.low, h.replen};
  const int sizes[4] = {kMainSymbols, kDistSymbols, kLowDistSymbols, kRepLenSymbols};
  uint64_t bits = 0;
  for (int p = 0; p < 4; p++) {
    uint64_t b = coded_bits(parts[p], lengths, sizes[p]);
    if (b == UINT64_MAX) return UINT64_MAX;
    bits += b;
    lengths += sizes[p];
  }
  return bits;
}

}  // namespace

BlockCoder::BlockCoder(const CoderParams& params) : params_(params) {
  memset(prev_lengths_, 0, sizeof prev_lengths_);
  memset(lengths_, 0, sizeof lengths_);
  memset(codes_, 0, sizeof codes_);
}

void BlockCoder::start_item(bool solid, std::vector<uint8_t>* out,
                            const std::vector<std::vector<uint8_t>>* records) {
  writer_ = BitWriter(out);
  bits_ = &writer_;
  records_ = records;
  item_has_block_ = false;
  pending_.clear();
  pieces_.clear();
  pieced_ = 0;
  if (!solid) {
    // The decoder forgets everything at a non-solid item.
    tables_valid_ = false;
    memset(prev_lengths_, 0, sizeof prev_lengths_);
    prev_low_ = 0;
  }
}

void BlockCoder::add(const Token* tokens, size_t count) {
  pending_.insert(pending_.end(), tokens, tokens + count);
  cut_pieces(false);
  merge_pieces();
  // Write every block but the last, and the last too once it is long enough.
  size_t keep = pieces_.size() > 0 ? 1 : 0;
  if (keep && pieces_.back().end - pieces_.back().begin >= params_.max_block_tokens) keep = 0;
  if (pieces_.size() <= keep) return;
  size_t written_end = pieces_[pieces_.size() - keep - 1].end;
  for (size_t k = 0; k + keep < pieces_.size(); k++) write_block(pieces_[k].begin, pieces_[k].end, pieces_[k].hist);
  pieces_.erase(pieces_.begin(), pieces_.end() - keep);
  drop_written(written_end);
}

void BlockCoder::finish_item() {
  cut_pieces(true);
  merge_pieces();
  for (const Piece& p : pieces_) write_block(p.begin, p.end, p.hist);
  pieces_.clear();
  if (!item_has_block_ && !tables_valid_) {
    Histogram none;  // an empty item still needs tables
    none.clear();
    write_block(0, 0, none);
  }
  drop_written(pending_.size());
  // Symbol 256, then "new file" (0) and "keep the tables" (0).
  bits_->put(codes_[kSymEndOfBlock], lengths_[kSymEndOfBlock]);
  bits_->put(0, 2);
  bits_->finish();
  tables_valid_ = true;
}

void BlockCoder::cut_pieces(bool all) {
  while (pending_.size() - pieced_ >= params_.piece_tokens || (all && pieced_ < pending_.size())) {
    size_t end = pieced_ + params_.piece_tokens;
    if (end > pending_.size()) end = pending_.size();
    Piece p;
    p.begin = pieced_;
    p.end = end;
    p.hist.clear();
    for (size_t k = pieced_; k < end; k++) p.hist.count(pending_[k]);
    p.cost = estimate_bits(p.hist);
    pieces_.push_back(p);
    pieced_ = end;
  }
}

void BlockCoder::merge_pieces() {
  if (pieces_.size() < 2) return;
  // gain[k]: bits saved by merging pieces k and k + 1.
  std::vector<double> gain(pieces_.size() - 1);
  auto merged_gain = [&](size_t k) {
    Histogram h = pieces_[k].hist;
    h.add(pieces_[k + 1].hist);
    return pieces_[k].cost + pieces_[k + 1].cost - estimate_bits(h);
  };
  for (size_t k = 0; k + 1 < pieces_.size(); k++) gain[k] = merged_gain(k);
  while (pieces_.size() > 1) {
    size_t best = 0;
    for (size_t k = 1; k < gain.size(); k++) {
      if (gain[k] > gain[best]) best = k;
    }
    if (gain[best] <= 0) break;
    Piece& a = pieces_[best];
    a.hist.add(pieces_[best + 1].hist);
    a.end = pieces_[best + 1].end;
    a.cost = estimate_bits(a.hist);
    pieces_.erase(pieces_.begin() + best + 1);
    gain.erase(gain.begin() + best);
    if (best < gain.size()) gain[best] = merged_gain(best);
    if (best > 0) gain[best - 1] = merged_gain(best - 1);
  }
}

void BlockCoder::drop_written(size_t count) {
  pending_.erase(pending_.begin(), pending_.begin() + count);
  pieced_ -= count;
  for (Piece& p : pieces_) {
    p.begin -= count;
    p.end -= count;
  }
}

void BlockCoder::write_block(size_t begin, size_t end, const Histogram& counts) {
  const Token* tokens = pending_.data() + begin;
  size_t n = end - begin;
  std::vector<uint8_t> low_new(n), low_old;
  int end_low_new = decide_low_codes(tokens, n, 0, low_new.data());
  Histogram h;
  block_histogram(tokens, n, low_new.data(), counts, &h);
  uint8_t lengths[kTableLengths];
  lengths_for(h, lengths);
  // A header after the first block of the item, or at the start of a solid item whose
  // decoder still holds tables, is announced by symbol 256 and the "new table" bit.
  bool announced = item_has_block_ || tables_valid_;
  uint64_t new_bits = histogram_bits(h, lengths);
  if (announced) new_bits += lengths_[kSymEndOfBlock] + 1 + 4;

  // The first block of a solid item may keep the tables the decoder holds. The header is
  // planned only when keeping them is not already at least as cheap as the new tables
  // without their header.
  bool reuse = false;
  int end_low_old = 0;
  uint64_t old_bits = UINT64_MAX;
  if (!item_has_block_ && tables_valid_) {
    low_old.resize(n);
    end_low_old = decide_low_codes(tokens, n, prev_low_, low_old.data());
    Histogram ho;
    block_histogram(tokens, n, low_old.data(), counts, &ho);
    old_bits = histogram_bits(ho, lengths_);
  }
  TableHeaderPlan plan;
  if (old_bits != UINT64_MAX && old_bits <= new_bits) {
    reuse = true;
  } else {
    plan_table_header(lengths, prev_lengths_, true, &plan);
    new_bits += plan.bits;
    reuse = old_bits != UINT64_MAX && old_bits <= new_bits;
  }

  const uint8_t* low_codes;
  if (reuse) {
    reused_tables_++;
    low_codes = low_old.data();
    prev_low_ = end_low_old;
  } else {
    if (announced) {
      bits_->put(codes_[kSymEndOfBlock], lengths_[kSymEndOfBlock]);
      bits_->put(1, 1);
    }
    bits_->align();
    header_bits_ += plan.bits;
    write_table_header(*bits_, plan);
    if (plan.delta) delta_headers_++;
    memcpy(lengths_, lengths, kTableLengths);
    memcpy(prev_lengths_, lengths, kTableLengths);
    build_codes(lengths_, kMainSymbols, codes_);
    build_codes(lengths_ + kMainSymbols, kDistSymbols, codes_ + kMainSymbols);
    build_codes(lengths_ + kMainSymbols + kDistSymbols, kLowDistSymbols,
                codes_ + kMainSymbols + kDistSymbols);
    build_codes(lengths_ + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols,
                codes_ + kMainSymbols + kDistSymbols + kLowDistSymbols);
    low_codes = low_new.data();
    prev_low_ = end_low_new;
  }
  item_has_block_ = true;
  blocks_written_++;
  // A local writer: its bits stay in registers through the loop.
  BitWriter out = *bits_;
  for (size_t k = 0; k < n; k++) write_token(out, tokens[k], low_codes[k]);
  *bits_ = out;
}

inline void BlockCoder::write_token(BitWriter& out, const Token& t, uint8_t low_code) {
  const uint16_t* main_codes = codes_;
  const uint8_t* main_lengths = lengths_;
  const uint16_t* dist_codes = codes_ + kMainSymbols;
  const uint8_t* dist_lengths = lengths_ + kMainSymbols;
  const uint16_t* low_codes = dist_codes + kDistSymbols;
  const uint8_t* low_lengths = dist_lengths + kDistSymbols;
  const uint16_t* rep_codes = low_codes + kLowDistSymbols;
  const uint8_t* rep_lengths = low_lengths + kLowDistSymbols;
  auto sym = [&](int s) { out.put(main_codes[s], main_lengths[s]); };
  switch (t.kind) {
    case kLiteral:
      sym(t.value);
      break;
    case kFilter: {
      sym(kSymFilter);
      for (uint8_t b : (*records_)[t.value]) out.put(b, 8);
      break;
    }
    case kRepeatLast:
      sym(kSymRepeatLast);
      break;
    case kRecent: {
      sym(kSymRecentDist + static_cast<int>(t.value));
      uint32_t coded = t.len - 2u;
      int slot = length_slot(coded);
      // The length code and its extra bits in one go (at most 15 + 5 bits).
      out.put((uint32_t{rep_codes[slot]} << kLengthExtra[slot]) | (coded - kLengthBase[slot]),
              rep_lengths[slot] + kLengthExtra[slot]);
      break;
    }
    case kShort: {
      uint32_t coded = t.value - 1;
      int slot = short_slot(coded);
      sym(kSymShortMatch + slot);
      out.put(coded - kShortBase[slot], kShortExtra[slot]);
      break;
    }
    case kMatch: {
      uint32_t lcoded = t.len - long_distance_bonus(t.value) - 3u;
      int lslot = length_slot(lcoded);
      // The symbol and the length's extra bits in one go (at most 15 + 5 bits).
      out.put((uint32_t{main_codes[kSymMatch + lslot]} << kLengthExtra[lslot]) | (lcoded - kLengthBase[lslot]),
              main_lengths[kSymMatch + lslot] + kLengthExtra[lslot]);
      uint32_t dcoded = t.value - 1;
      int dslot = dist_slot(dcoded);
      out.put(dist_codes[dslot], dist_lengths[dslot]);
      uint32_t extra = dcoded - kDistSlots.base[dslot];
      int ebits = kDistSlots.extra[dslot];
      if (dslot > 9) {
        // High bits raw, the low four through the low-distance code.
        if (ebits > 4) out.put(extra >> 4, ebits - 4);
        if (low_code <= kLowDistRepeat) out.put(low_codes[low_code], low_lengths[low_code]);
      } else {
        out.put(extra, ebits);
      }
      break;
    }
  }
}

std::vector<uint8_t> encode_filter_record(uint8_t flags, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  size_t n = body.size();
  flags &= 0xF8;
  if (n >= 1 && n <= 6) {
    out.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n >= 7 && n <= 262) {
    out.push_back(static_cast<uint8_t>(flags | 6));
    out.push_back(static_cast<uint8_t>(n - 7));
  } else {
    out.push_back(static_cast<uint8_t>(flags | 7));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace lz
