// UnitAllocator: the memory of the PPM model, one arena carved into 12-byte units.
//
// The arena is one heap block; every link the model stores (successors, state arrays,
// suffixes, free-list links) is a 32-bit position in it, never a machine pointer, so the
// model's memory is the same on every target and a position can be checked against the
// arena's bounds before it is followed.
//
// Layout, from low to high positions:
//   heap_start .. text_pos        the text area: raw symbols, growing upwards; a successor
//                                 at or below text_pos points here (context not built yet)
//   units_start .. lo_unit        units handed out in blocks (state arrays), growing up
//   lo_unit .. hi_unit            untouched units
//   hi_unit .. heap_start + size  contexts, handed out one unit at a time, growing down
// Freed blocks go to one of 38 free lists by size class. When a class runs dry the free
// blocks are glued into larger ones; when nothing is left, units are taken from the top
// of the text area (text_limit moves down). When all of that fails the model restarts.
//
// Position 0 is never a valid unit: the arena starts kUnit bytes into the heap block, so
// 0 can stand for "no link".
#pragma once

#include <stdint.h>

class UnitAllocator {
 public:
  static constexpr uint32_t kUnit = 12;
  static constexpr int kClasses = 38;
  static constexpr int kMaxUnits = 128;  // the largest class

  uint8_t* base;          // the heap block; position p is base + p
  uint32_t arena_size;    // size in bytes as requested (MiB << 20); 0 when no arena
  uint32_t heap_start;    // first byte of the arena (kUnit)
  uint32_t heap_end;      // last position where a unit may start
  uint32_t text_pos;      // next free byte of the text area
  uint32_t units_start;   // lowest unit handed out from the top of the text area
  uint32_t text_limit;    // the text area must stay below this position
  uint32_t lo_unit, hi_unit;  // the untouched unit area
  uint32_t free_list[kClasses];  // heads of the free lists (0 = empty)
  uint8_t glue_countdown;        // failed class searches left before the next gluing

  UnitAllocator();
  ~UnitAllocator() { stop(); }
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // An arena of mib MiB (1..256); the same size keeps the existing one. Out of memory is
  // the memory error.
  void start(uint32_t mib);
  void stop();
  // Empties the arena: text area and units as described above.
  void init_units();

  uint8_t* at(uint32_t pos) const { return base + pos; }
  // Asks for the memory at a position ahead of its use. The position may be anything (a
  // link not checked yet, a text position): a prefetch never faults, and the address is
  // formed without pointer arithmetic.
  void prefetch(uint32_t pos) const {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + pos));
  }
  // Bytes of the heap block (the arena plus its guard units at both ends).
  uint32_t block_size() const { return block_size_; }

  uint32_t alloc_context();
  uint32_t alloc_units(uint32_t n);
  // Room for n + 1 units where the block holds n; may move the block (0: out of room).
  uint32_t expand(uint32_t block, uint32_t n);
  // From n0 units down to n1; may move the block.
  uint32_t shrink(uint32_t block, uint32_t n0, uint32_t n1);
  void free_units(uint32_t block, uint32_t n);

  // units per class: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ..., 128
  static uint32_t class_units(int c);
  // The smallest class of at least n units (n in 1..128).
  static int class_of(uint32_t n);

 private:
  uint32_t block_size_;

  uint32_t link(uint32_t block) const;
  void set_link(uint32_t block, uint32_t next);
  void insert_free(uint32_t block, int c);
  uint32_t take_free(int c);
  uint32_t alloc_slow(int c);
  void split(uint32_t block, int old_class, int new_class);
  void glue();
};
