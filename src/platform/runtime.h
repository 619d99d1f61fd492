// The runtime layer: heap wrappers, byte and 8-bit string routines.
//
// All memory comes from the process heap. Running out of memory is fatal for the callers
// that use GrowArray, TextList and create_object; mem_alloc itself only returns null.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <new>

#include "platform/types.h"

// --- Heap -----------------------------------------------------------------------------

// The block is not zeroed. Null on failure.
void* mem_alloc(size_t size);
// A null block is ignored.
void mem_free(void* block);
// The block may move; a null block becomes a plain mem_alloc.
void* mem_realloc(void* block, size_t size);

// Tests and fuzz targets: when `allocated` is set, every block the three calls above hand
// out is reported to it and every block they take back to `freed`, so that a run ended by
// the fatal exit can be cleaned up and a run that ends normally can be checked for blocks
// it never gave back. Off (null) in the programs.
struct HeapWatch {
  void (*allocated)(void* context, void* block);
  void (*freed)(void* context, void* block);
  void* context;
};
extern HeapWatch heap_watch;

// Objects live on the same heap. A failed allocation ends the run ("Not enough memory").
void* mem_alloc_or_die(size_t size);
// A large table read at random (see os::heap_alloc_large); freed with its size.
void* mem_alloc_large_or_die(size_t size, bool zeroed = false);
void mem_free_large(void* block, size_t size);
template <typename T, typename... Args>
T* create_object(Args&&... args) {
  return new (mem_alloc_or_die(sizeof(T))) T(static_cast<Args&&>(args)...);
}
template <typename T>
void destroy_object(T* object) {
  if (object) {
    object->~T();
    mem_free(object);
  }
}

// --- Byte blocks ------------------------------------------------------------------------

void fill_bytes(void* dest, int value, size_t size);
// Always copies forwards.
void copy_bytes(void* dest, const void* src, size_t size);
// Overlapping blocks are safe: forwards when dest lies below src, backwards otherwise.
void move_bytes(void* dest, const void* src, size_t size);
// 0 when equal, -1 otherwise (no ordering).
int bytes_equal(const void* a, const void* b, size_t size);

// --- 8-bit strings ----------------------------------------------------------------------

size_t text_length(const char* text);
// Returns dest.
char* text_copy(char* dest, const char* src);
char* text_append(char* dest, const char* src);
// Copies at most n characters and stops after copying the terminator; when n characters
// are copied without meeting the terminator, dest is left unterminated.
char* copy_text_bounded(char* dest, const char* src, size_t n);
// Copies with truncation; dest (of dest_size > 0 bytes) is always terminated.
char* copy_text_truncated(char* dest, const char* src, size_t dest_size);
// 0 when equal, -1 otherwise. text_equal_bounded stops at the terminator or after n.
int text_equal(const char* a, const char* b);
int text_equal_bounded(const char* a, const char* b, size_t n);
// Searching for the character 0 finds nothing (null), not the terminator.
const char* find_char(const char* text, int c);
const char* find_last_char(const char* text, int c);
const char* find_any_char(const char* text, const char* set);
inline char* find_char(char* text, int c) {
  return const_cast<char*>(find_char(static_cast<const char*>(text), c));
}
inline char* find_last_char(char* text, int c) {
  return const_cast<char*>(find_last_char(static_cast<const char*>(text), c));
}
// Digits 0-9 from the start; no sign, no blanks; 32-bit overflow wraps. "12ab" gives 12.
uint32_t parse_decimal(const char* text);

// printf-style formatting into dest (of dest_size bytes, always terminated when
// dest_size > 0). Returns the length of the result. Supports the conversions the program
// uses: %s %c %d %i %u %x %X %lu %ld %lld %llu %% with flags, width and precision.
int format_text(char* dest, size_t dest_size, const char* format, ...);
int format_text_v(char* dest, size_t dest_size, const char* format, va_list args);
