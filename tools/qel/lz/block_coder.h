// The block coder: cuts the token stream of an item into blocks, gives each block its own
// Huffman tables, and writes tables and symbols as the decoder reads them.
//
// Block boundaries: tokens are grouped into pieces of a fixed number of tokens; adjacent
// pieces are merged, cheapest merge first, as long as one table for both is estimated to
// cost less than two (entropy of the symbols plus an estimate of the header). All blocks but
// the last are written as soon as a batch of tokens has been split; the last one waits for
// more tokens, so that a block may span parser batches.
//
// Stream layout of an item: a table header when the decoder expects one (the first item, any
// non-solid item, or a solid item after one that dropped its tables); then blocks, each
// ended by symbol 256 with the "new table" bit and followed by the next header; and at the
// end symbol 256 with the "new file" bit. Items end with the tables kept, so that the next
// solid item may go on with them or switch through symbol 256 at its very start, whichever
// is cheaper.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qel/lz/bit_writer.h"
#include "qel/lz/lz_format.h"
#include "qel/lz/tokens.h"

namespace lz {

struct CoderParams {
  uint32_t piece_tokens;      // granularity of block boundaries
  uint32_t max_block_tokens;  // a block this long is written without waiting for more
};

class BlockCoder {
 public:
  explicit BlockCoder(const CoderParams& params);

  // Starts an item. `records`: the filter records that kFilter tokens refer to (bytes as
  // they follow symbol 257).
  void start_item(bool solid, std::vector<uint8_t>* out,
                  const std::vector<std::vector<uint8_t>>* records);
  void add(const Token* tokens, size_t count);
  void finish_item();

  // Blocks and headers written so far (for tests and statistics).
  uint64_t blocks_written() const { return blocks_written_; }
  uint64_t delta_headers() const { return delta_headers_; }
  uint64_t reused_tables() const { return reused_tables_; }
  uint64_t header_bits() const { return header_bits_; }

 private:
  struct Piece {
    size_t begin, end;  // token indices in pending_
    Histogram hist;
    double cost;        // estimated bits as a block of its own
  };
  void cut_pieces(bool all);
  void merge_pieces();
  // Writes tokens [begin, end) of pending_ as one block; `counts` holds their histogram
  // (Histogram::count of each token, as the pieces keep it).
  void write_block(size_t begin, size_t end, const Histogram& counts);
  void drop_written(size_t count);
  void write_token(BitWriter& out, const Token& t, uint8_t low_code);

  CoderParams params_;
  // What the decoder holds between blocks and (solid) items.
  uint8_t prev_lengths_[kTableLengths];  // lengths of the last header
  bool tables_valid_ = false;             // the decoder keeps its tables for the next item
  uint8_t lengths_[kTableLengths];        // the tables in use
  uint16_t codes_[kTableLengths];
  int prev_low_ = 0;                      // low distance bits the repeat code stands for

  // The current item.
  BitWriter* bits_ = nullptr;
  BitWriter writer_{nullptr};
  bool item_has_block_ = false;
  const std::vector<std::vector<uint8_t>>* records_ = nullptr;
  std::vector<Token> pending_;
  size_t pieced_ = 0;  // tokens of pending_ already in pieces
  std::vector<Piece> pieces_;

  uint64_t blocks_written_ = 0, delta_headers_ = 0, reused_tables_ = 0, header_bits_ = 0;
};

// Bytes that follow symbol 257 for a filter record: the flags byte (its low three bits are
// set here from the body length), the length bytes when needed, then the body.
std::vector<uint8_t> encode_filter_record(uint8_t flags, const std::vector<uint8_t>& body);

}  // namespace lz
