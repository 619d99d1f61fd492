/*
 * Wraps the os heap with an optional watch and supplies byte and 8-bit string routines. mem_alloc,
 * mem_free and mem_realloc report each block they hand out or take back through the global
 * heap_watch. The large-block calls go straight to the os layer, and the must-succeed calls end
 * the run through MemoryError when no block comes back. The string routines expect NUL-terminated
 * input and report equality only, not order.
 */
#include "platform/runtime.h"

#include "app/errors.h"
#include "platform/os/os.h"

// As a global it starts zeroed, so every hook is off until a test sets it.
HeapWatch heap_watch;

void* mem_alloc(size_t size) {
  void* block = os::heap_alloc(size);
  if (block && heap_watch.allocated) heap_watch.allocated(heap_watch.context, block);
  return block;
}

void mem_free(void* block) {
  if (!block) return;
  // The hook runs before the block is released, while its address still names a live block.
  if (heap_watch.freed) heap_watch.freed(heap_watch.context, block);
  os::heap_free(block);
}

void* mem_realloc(void* block, size_t size) {
  if (!block) return mem_alloc(size);
  void* moved = os::heap_realloc(block, size);
  // A failed reallocation leaves the old block as it was.
  if (moved && heap_watch.allocated) {
    // A successful move is reported as a free of the old block and an allocation of the new one,
    // also when the address stays the same.
    heap_watch.freed(heap_watch.context, block);
    heap_watch.allocated(heap_watch.context, moved);
  }
  return moved;
}

void* mem_alloc_or_die(size_t size) {
  void* block = mem_alloc(size);
  if (!block) MemoryError();
  return block;
}

void* mem_alloc_large_or_die(size_t size, bool zeroed) {
  // Large blocks bypass heap_watch; they go back only through mem_free_large with the same size.
  void* block = os::heap_alloc_large(size, zeroed);
  if (!block) MemoryError();
  return block;
}

void mem_free_large(void* block, size_t size) { os::heap_free_large(block, size); }

void fill_bytes(void* dest, int value, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  // Only the low byte of value is stored: 0x141 fills with 0x41.
  for (size_t i = 0; i < size; i++) d[i] = static_cast<uint8_t>(value);
}

void copy_bytes(void* dest, const void* src, size_t size) {
  __builtin_memcpy(dest, src, size);
}

void move_bytes(void* dest, const void* src, size_t size) {
  // The filters move whole blocks through here: the library's move, not a byte loop.
  __builtin_memmove(dest, src, size);
}

int bytes_equal(const void* a, const void* b, size_t size) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; i++)
    if (x[i] != y[i]) return -1;
  return 0;
}

size_t text_length(const char* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

char* text_copy(char* dest, const char* src) {
  char* d = dest;
  while ((*d++ = *src++) != 0) {
  }
  return dest;
}

char* text_append(char* dest, const char* src) {
  text_copy(dest + text_length(dest), src);
  return dest;
}

char* copy_text_bounded(char* dest, const char* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
  return dest;
}

char* copy_text_truncated(char* dest, const char* src, size_t dest_size) {
  if (dest_size == 0) return dest;
  size_t i = 0;
  // Stops one short of dest_size to keep room for the terminator: size 4 and "hello" give "hel".
  for (; i + 1 < dest_size && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

int text_equal(const char* a, const char* b) {
  for (;; a++, b++) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
}

int text_equal_bounded(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return -1;
    if (a[i] == 0) return 0;
  }
  // n characters alike with no terminator among them count as equal.
  return 0;
}

const char* find_char(const char* text, int c) {
  char ch = static_cast<char>(c);
  if (ch == 0) return nullptr;
  for (; *text; text++)
    if (*text == ch) return text;
  return nullptr;
}

const char* find_last_char(const char* text, int c) {
  char ch = static_cast<char>(c);
  if (ch == 0) return nullptr;
  const char* found = nullptr;
  for (; *text; text++)
    if (*text == ch) found = text;
  return found;
}

const char* find_any_char(const char* text, const char* set) {
  for (; *text; text++)
    if (find_char(set, static_cast<uint8_t>(*text))) return text;
  return nullptr;
}

uint32_t parse_decimal(const char* text) {
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  return value;
}

