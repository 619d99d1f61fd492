// LzEncoder: packs items into the LZ stream format that the installer's decoder reads.
//
// One call to encode_item produces the complete packed data of one archive item; an item
// too large to hold in memory goes through begin_item and encode_part in parts, with the
// same window and parse as in one piece. In solid
// mode the window, the recent distances and the Huffman tables carry over from item to
// item, exactly as the decoder keeps them; otherwise every item stands alone.
//
// Levels: 1 greedy over small rows of recent positions, 2 and 3 lazy over larger rows (see
// row_finder.h), 4 and 5 optimal parsing over binary trees (5 with deeper search and more
// pricing passes). With two threads the match search of an item larger than one batch
// (1 MiB) runs one batch ahead of the parsing and coding at the optimal levels; at the lazy
// levels each round of at least 256 KiB is parsed in two parts by two parsers, beside the
// coding of the round before, and encode_solid_group parses small solid items in two runs.
// encode_items packs the items of a non-solid archive two at a time. The output is the
// same with one thread or two.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

struct LzOptions {
  int level = 3;       // 1 (fastest) .. 5 (best)
  bool solid = false;  // items continue one stream
  int threads = 2;     // 1 or 2
  // Position count at which the match finders' tables are shifted down. Only tests set it,
  // to reach that path with little data.
  uint32_t rebase_at = 0xE0000000u;
};

// A filter record to be placed in an item's stream: symbol 257 followed by `bytes` (see
// lz::encode_filter_record) is emitted before the byte at `position` of the item (or at its
// end when `position` equals the item size). Records must come in position order.
struct LzFilterRecord {
  uint64_t position;
  std::vector<uint8_t> bytes;
};

struct LzStats {
  uint64_t blocks = 0;         // blocks written (each with its own tables, or reusing them)
  uint64_t delta_headers = 0;  // table headers coded as differences to the previous tables
  uint64_t reused_tables = 0;  // solid items that went on with the previous item's tables
 uint64_t header_bits = 0;     // bits spent on table headers
  uint64_t rebases = 0;        // times the position count was shifted down
};

class LzEncoder {
 public:
  explicit LzEncoder(const LzOptions& options);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  std::vector<uint8_t> encode_item(const uint8_t* data, size_t size,
                                   const std::vector<LzFilterRecord>& records = {});

  // An item in parts: begin_item, then encode_part for each part in order, the last one
  // with `last` set (an empty last part is allowed). Record positions are item offsets at or
  // after the start of their part. The packed bytes coded so far are appended to `out`;
  // the last tokens of a part may wait for the next part. Parts whose sizes are multiples
  // of kBatchSize (the last one excepted) give exactly the bytes of one encode_item call.
  static constexpr size_t kBatchSize = 1u << 20;
  void begin_item();
  void encode_part(const uint8_t* data, size_t size, const std::vector<LzFilterRecord>& records, bool last,
                   std::vector<uint8_t>* out);
  LzStats stats() const;

  // Whether the next item continues the previous one (an archive may mix both: the first
  // item of a solid group does not).
  void set_solid(bool solid);

  // Most bytes encode_item can produce for `size` bytes of input (plus the bytes of its
  // filter records). Per byte the symbols cost at most 13 bits: a code built for the
  // block's counts is never longer than a flat code (at most 9 bits for the main symbols),
  // and a match of 3 bytes or more carries at most 39 bits. Each block of at least 1024
  // tokens adds a header of at most 1,132 bytes.
  static uint64_t max_packed_size(uint64_t size) { return 3 * size + 4096; }

  // Packs several items of a non-solid archive, two at a time when two threads are allowed
  // (each item of a non-solid archive is coded on its own, so the bytes are the same either
  // way). In solid mode the items are packed one after the other.
  std::vector<std::vector<uint8_t>> encode_items(const std::vector<std::pair<const uint8_t*, size_t>>& items);

  // Small items that each continue the solid stream, packed together: the packed data of
  // each, as encode_item would give them one after the other in meaning (the decoder reads
  // them in sequence), though not byte for byte. At the lazy levels the items are parsed in
  // two runs of items, on two threads when allowed; the runs depend on the sizes alone, so
  // the bytes are the same for any thread count. Each item is at most kBatchSize bytes and
  // the group at most kMaxGroupSize; other levels pack the items one by one.
  struct GroupItem {
    const uint8_t* data;
    size_t size;
    std::vector<LzFilterRecord> records;
  };
  static constexpr size_t kMaxGroupSize = 2 * kBatchSize;
  // Each item costs its tables; a group of fewer items keeps the coding of the last group,
  // which nothing runs beside, short.
  static constexpr size_t kMaxGroupItems = 64;
  std::vector<std::vector<uint8_t>> encode_solid_group(const std::vector<GroupItem>& items);

  // The same, a group behind: the items of a group are parsed at once, and coded beside
  // the parse of the next group (or by finish_groups). Each call returns the packed data
  // of the items whose coding it finished, in item order, possibly none; finish_groups
  // returns the rest. The bytes are those of encode_solid_group. No other item may be
  // packed while a group waits.
  std::vector<std::vector<uint8_t>> submit_solid_group(const std::vector<GroupItem>& items);
  std::vector<std::vector<uint8_t>> finish_groups();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
