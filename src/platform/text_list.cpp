#include "platform/text_list.h"

#include "app/errors.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace {

// The length of an item with its terminator, as an element count; a text too long for
// the arrays to count (which the program never adds) is refused as out of memory.
int32_t items_for(size_t length) {
  if (length >= static_cast<size_t>(INT32_MAX)) MemoryError();
  return static_cast<int32_t>(length) + 1;
}

}  // namespace

int32_t TextList::add(const char* text, const wchar16* wide) {
  int32_t offset = ansi_data.size;
  int32_t length = items_for(text_length(text)) - 1;
  ansi_data.add_items(length + 1);
  copy_bytes(ansi_data.data + offset, text, static_cast<size_t>(length) + 1);
  if (wide && wide[0] != 0) {
    twin_offsets.push(offset);
    int32_t wide_offset = wide_data.size;
    int32_t wide_length = items_for(wide_length_of(wide)) - 1;
    wide_data.add_items(wide_length + 1);
    copy_bytes(wide_data.data + wide_offset, wide, (static_cast<size_t>(wide_length) + 1) * sizeof(wchar16));
  }
  item_count++;
  return offset;
}

bool TextList::next(const char** text, const wchar16** wide) {
  if (read_offset >= ansi_data.size) {
    if (text) *text = nullptr;
    if (wide) *wide = nullptr;
    return false;
  }
  const char* item = ansi_data.data + read_offset;
  if (text) *text = item;
  if (twin_index < twin_offsets.size && twin_offsets[twin_index] == read_offset) {
    twin_index++;
    const wchar16* twin = wide_data.data + wide_read_offset;
    if (wide) *wide = twin;
    wide_read_offset += static_cast<int32_t>(wide_length_of(twin)) + 1;
  } else if (wide) {
    *wide = nullptr;
  }
  read_offset += static_cast<int32_t>(text_length(item)) + 1;
  return true;
}

const char* TextList::next() {
  const char* text;
  return next(&text, nullptr) ? text : nullptr;
}

bool TextList::next_into(char* text, wchar16* wide, int32_t max) {
  if (!text) return false;
  const char* item;
  const wchar16* twin;
  if (!next(&item, &twin)) return false;
  if (max <= 0) return true;
  // The list's items are shorter than the buffers the program passes; a longer one is cut
  // and terminated rather than left unterminated.
  copy_text_bounded(text, item, static_cast<size_t>(max));
  if (text_length(item) >= static_cast<size_t>(max)) text[max - 1] = 0;
  if (wide) {
    static const wchar16 empty[1] = {0};
    copy_wide_bounded(wide, twin ? twin : empty, static_cast<size_t>(max));
    if (twin && wide_length_of(twin) >= static_cast<size_t>(max)) wide[max - 1] = 0;
  }
  return true;
}

void TextList::rewind() {
  read_offset = 0;
  wide_read_offset = 0;
  twin_index = 0;
}

void TextList::clear() {
  rewind();
  ansi_data.clear();
  wide_data.clear();
  twin_offsets.clear();
  item_count = 0;
}
