// Filter records and the filter queue of the Unpacker.
//
// Filter records are not decoded yet: a record ends the item's data, so the item fails
// its CRC check, and no filter block is ever pending.
#include "unpack/unpacker.h"

bool Unpacker::read_filter_lz() { return false; }

bool Unpacker::write_filtered_blocks(uint32_t* border) {
  (void)border;
  return true;
}

void Unpacker::reset_filters() {}
