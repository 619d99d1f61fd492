// Table headers: the 404 code lengths of a block (main, distance, low distance, rep length),
// run-length coded with the 20-symbol level alphabet, either absolute or as differences
// (modulo 16) to the lengths of the previous header.
#pragma once

#include <stdint.h>

#include "qel/lz/bit_writer.h"
#include "qel/lz/lz_format.h"

namespace lz {

struct TableHeaderPlan {
  bool delta = false;         // lengths are added to the previous ones
  uint32_t bits = 0;          // size of the header from its two flag bits on
  int symbol_count = 0;       // level symbols in `symbols`
  uint8_t symbols[kTableLengths];
  uint8_t extra[kTableLengths];  // run length minus 3 or 11 for symbols 16-19
  uint8_t level_lengths[kLevelSymbols];
};

// Plans the cheapest header for `lengths`, given the decoder's lengths of the previous
// header (all zero when there is none). `allow_delta` false forces absolute coding.
void plan_table_header(const uint8_t* lengths, const uint8_t* prev_lengths, bool allow_delta,
                       TableHeaderPlan* plan);

// Writes a planned header. The writer must be at a byte boundary.
void write_table_header(BitWriter& out, const TableHeaderPlan& plan);

}  // namespace lz
