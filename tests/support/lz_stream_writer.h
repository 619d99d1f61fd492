// Builders for hand-made LZ streams: a bit writer (most significant bit first), canonical
// prefix codes from code lengths, and a stream writer that emits table headers, literals,
// matches and block ends with their symbols and extra bits.
//
// The stream writer also keeps the decoder's state that the stream depends on (recent
// distances, the last match, the low-distance repeat count, the previous code lengths)
// and a model of the expected output, so that generated streams can be checked byte for
// byte. Focused tests state their expectations directly instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lztest {

class BitWriter {
 public:
  // The low `count` bits of value (count 0..32), top bit first.
  void put(uint32_t value, int count);
  // Zero bits up to the next byte boundary.
  void align();
  size_t bit_count() const { return bits_; }
  // The bytes so far, the last one padded with zero bits.
  const std::vector<uint8_t>& bytes() const { return data_; }
  void clear();

 private:
  std::vector<uint8_t> data_;
  size_t bits_ = 0;
};

// Canonical code: by length, then by symbol value, first code 0 (as the decoder assigns).
struct PrefixCode {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  mutable std::vector<uint64_t> uses;  // how often each symbol was written

  PrefixCode() = default;
  explicit PrefixCode(const std::vector<uint8_t>& code_lengths);
  bool has(uint32_t symbol) const { return symbol < lengths.size() && lengths[symbol] != 0; }
  // Throws std::logic_error for a symbol without a code.
  void put(BitWriter& w, uint32_t symbol) const;
};

// Code lengths (at most max_length) of a Huffman code for the symbol counts; symbols that
// never occur get no code.
std::vector<uint8_t> huffman_lengths(const std::vector<uint64_t>& counts, int max_length = 15);

// Sizes of the four alphabets of a table set and of the code-length alphabet.
constexpr int kMainSymbols = 299, kDistSymbols = 60, kLowDistSymbols = 17, kRepLenSymbols = 28;
constexpr int kTableLengths = 404, kLevelSymbols = 20;

// 404 code lengths with one length per alphabet: main 9 bits, distance 6, low distance 5,
// repeat length 5 (all incomplete codes, every symbol coded).
std::vector<uint8_t> uniform_lengths();

class LzStreamWriter {
 public:
  BitWriter bits;
  PrefixCode main, dist, lowdist, replen;
  std::vector<uint8_t> expected;  // model of the output of all items written so far

  // Table header at the next byte boundary. `lengths` are the 404 new code lengths; with
  // delta each is written as (new - previous) mod 16 and the header's bit 14 is set.
  // `level_lengths` (20) is the code for the code lengths; empty means 5 bits for each.
  void tables(const std::vector<uint8_t>& lengths, bool delta = false,
              std::vector<uint8_t> level_lengths = {});
  void literal(uint8_t value);
  // A match with the coded length 3..258 (a distance of 0x2000 or more adds 1, of 0x40000
  // or more 2) and a distance 1..4194304. Long distances take their low four bits from the
  // low-distance code, or from the previous low symbol while a repeat is running.
  void match(uint32_t coded_len, uint32_t distance);
  // The same with low-distance symbol 16: the low bits of `distance` must equal the
  // previous low symbol, which then also serves the next 15 long distances.
  void match_repeat_low(uint32_t coded_len, uint32_t distance);
  // Symbols 259..262: recent distance n (0..3) with a length 2..257.
  void rep(int n, uint32_t len);
  // Symbols 263..270: length 2 at a distance 1..256.
  void short_match(uint32_t distance);
  // Symbol 258: the last match again.
  void repeat_last();
  // Symbol 256 and its flags: new_file ends the item (new_table then says whether the next
  // item opens with a table header); otherwise a new table header must follow.
  void end_of_block(bool new_file, bool new_table);
  // The item's packed bytes; the bit writer starts again for the next (solid) item, while
  // codes, distances and the output model carry on.
  std::vector<uint8_t> finish_item();

  // Decoder state the stream depends on.
  uint32_t recent[4] = {0, 0, 0, 0};
  uint32_t last_dist = 0, last_len = 0;
  int low_repeat_left = 0;
  int prev_low = 0;
  std::vector<uint8_t> prev_lengths = std::vector<uint8_t>(kTableLengths, 0);

 private:
  void match_impl(uint32_t coded_len, uint32_t distance, bool repeat_low);
  void copy(uint32_t len, uint32_t distance);
  void push_distance(uint32_t distance);
};

// Length slot of a match length (coded_len - 3) or of a repeat length (len - 2).
int length_slot(uint32_t value);
// Distance slot of distance - 1.
int distance_slot(uint32_t value);

}  // namespace lztest
