// TextList: a list of 8-bit strings, each optionally paired with a UTF-16 twin.
//
// Items, twins and the offsets of the items that have twins live back to back in three
// arrays, with no allocation per item. The list only grows; clear() empties it. Pointers
// handed out by next() stay valid until the next add() or clear().
#pragma once

#include <stdint.h>

#include "platform/grow_array.h"
#include "platform/types.h"

class TextList {
 public:
  GrowArray<char> ansi_data;          // all items, each NUL-terminated
  int32_t read_offset = 0;            // offset of the next item in ansi_data
  GrowArray<wchar16> wide_data;       // the twins, in the order of their items
  int32_t wide_read_offset = 0;       // offset of the next twin in wide_data
  GrowArray<int32_t> twin_offsets;    // ansi_data offsets of the items with a twin, ascending
  int32_t twin_index = 0;             // index of the next twin in twin_offsets
  int32_t item_count = 0;             // items added since the last clear

  TextList() { clear(); }

  // Returns the ansi_data offset of the new item. Only a non-empty wide text makes a twin.
  int32_t add(const char* text, const wchar16* wide = nullptr);
  // The next item and its twin (null when it has none). False at the end of the list; the
  // twin cursor advances even when `wide` is null, so both cursors stay in step.
  bool next(const char** text, const wchar16** wide);
  const char* next();
  // Copies the next item (and its twin, or an empty string) with the bounded copies: an
  // item of `max` or more characters is cut at `max - 1` characters and terminated.
  bool next_into(char* text, wchar16* wide, int32_t max);
  void rewind();
  void clear();
};
