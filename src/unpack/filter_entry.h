// One filter definition or one pending filter application (the same object type serves
// both).
#pragma once

#include <stdint.h>

#include "unpack/filter_vm.h"

struct FilterEntry {
  uint32_t block_start = 0;   // window position of the block's first byte (pending entries)
  uint32_t block_length = 0;  // bytes in the block
  // Definitions: how often the definition was used again after its creation; pending
  // entries: the definition's count when the record arrived.
  uint32_t exec_count = 0;
  // The block lies a whole window turn ahead: the next flush passes over this entry.
  bool next_window = false;
  // Definitions: the prepared program. Pending entries: alt_code and code_count refer to
  // the definition's instructions; static data, global data and initial registers are
  // the entry's own.
  FilterProgram program;
};
