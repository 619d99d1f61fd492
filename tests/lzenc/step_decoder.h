// A plain reader of packed LZ streams for the encoder tests. It decodes bit by bit with the
// canonical codes derived from the code lengths and checks, step by step, what the installer's
// decoder relies on: no step writes more than 259 bytes, no match reaches before the data,
// every table header is well formed. It also notes the filter records it meets.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct StepDecoder {
  // Decodes one item (continuing the previous one's state when `solid`). Returns false and
  // sets `error` when the stream breaks a rule.
  bool decode_item(const std::vector<uint8_t>& packed, bool solid, std::vector<uint8_t>* out);

  std::string error;
  uint32_t max_step = 0;       // most bytes written by one symbol
  int headers = 0;             // table headers read
  int delta_headers = 0;       // of which coded as differences
  int repeat_last = 0;         // symbol 258
  int recent_reuses = 0;       // symbols 259-262
  int short_matches = 0;       // symbols 263-270
  int low_repeats = 0;         // low-distance symbol 16
  int max_code_length = 0;     // longest code length in any table
  struct Record {
    uint64_t position;         // item offset at which the record appeared
    std::vector<uint8_t> bytes;
  };
  std::vector<Record> records;

 private:
  struct Code {
    int count = 0;
    std::vector<uint8_t> lengths;
    // first code value and first index per length, symbols sorted by (length, value)
    std::vector<int> sorted;
    int first_code[17] = {0};
    int first_index[17] = {0};
    int count_per_len[17] = {0};
    void build(const uint8_t* lens, int n);
  };
  uint32_t bits(int n);
  int decode(const Code& c);
  bool read_tables();
  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }

  const std::vector<uint8_t>* in_ = nullptr;
  uint64_t bit_pos_ = 0;
  std::vector<uint8_t> history_;  // everything decoded so far (the window, unbounded)
  uint8_t prev_lengths_[404] = {0};
  bool tables_valid_ = false;
  Code main_, dist_, low_, replen_;
  uint32_t recent_[4] = {0, 0, 0, 0};
  uint32_t last_dist_ = 0, last_len_ = 0;
  int low_repeat_ = 0, prev_low_ = 0;
  uint64_t item_start_ = 0;
};
