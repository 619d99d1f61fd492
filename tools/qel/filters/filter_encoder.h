// Filters on the packing side: transforms the chosen blocks of an item, writes the filter
// records that make the decoder undo them, and hands both to the LZ encoder.
//
// The decoder keeps filter definitions across the items of a solid archive and forgets
// them at every non-solid item; FilterRecordState mirrors that, so that each standard
// filter's byte code is sent once and later blocks reuse it with a record of a few bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "qel/filters/filter_detect.h"
#include "qel/lz/lz_encoder.h"

class FilterRecordState {
 public:
  // A non-solid item starts: the decoder has forgotten every definition.
  void reset();
  // The bytes that follow symbol 257 for a block of `length` bytes starting at the
  // record's own position, run through standard filter `number` with the given registers
  // (register number, value). Updates the state as the decoder will.
  std::vector<uint8_t> record(uint32_t number, uint32_t length, const std::vector<std::pair<int, uint32_t>>& regs);

 private:
  std::vector<uint32_t> defs_;     // standard filter number of each definition
  std::vector<uint32_t> lengths_;  // the block length each definition last used
  uint32_t last_ = 0;              // the decoder's last filter number
};

struct FilteredItem {
  std::vector<uint8_t> data;             // the item with its filtered blocks transformed
  std::vector<LzFilterRecord> records;   // one per filtered block, at the block's start
};

// Transforms the planned blocks. A block whose transform the decoder would not undo
// exactly (checked by running the decoder's own filter over it) stays as it is.
FilteredItem apply_filters(const uint8_t* data, size_t size, const std::vector<FilterBlock>& plan,
                           FilterRecordState& state);
// The same on a part of an item, transformed where it lies: `item_offset` is the part's
// offset in the item (the records' positions and the filters' file offsets count from the
// item's start).
std::vector<LzFilterRecord> apply_filters_in_place(uint8_t* data, size_t size, uint64_t item_offset,
                                                   const std::vector<FilterBlock>& plan, FilterRecordState& state);

// The whole packing step of one item: plans filters (when enabled), transforms, and
// encodes through the LZ encoder with the records in place. solid must match the
// encoder's own setting: a non-solid item resets the record state.
std::vector<uint8_t> encode_item_with_filters(LzEncoder& encoder, const uint8_t* data, size_t size, bool solid,
                                              bool filters_enabled, FilterRecordState& state);

// One part of an item packed in parts (LzEncoder::begin_item has been called; the caller
// resets the record state at a non-solid item's start). Filters are planned within the
// part alone and applied to `data` in place.
void encode_part_with_filters(LzEncoder& encoder, uint8_t* data, size_t size, uint64_t item_offset, bool last,
                              bool filters_enabled, FilterRecordState& state, std::vector<uint8_t>* out);

// Filters are on by default from level 2 on; "-mf-" turns them off and "-mf" on. Returns
// false when arg is not one of these switches.
bool filters_default_for_level(int level);
bool parse_filter_switch(const char* arg, bool* enabled);
