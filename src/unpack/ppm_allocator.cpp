#include "unpack/ppm_allocator.h"

#include "platform/runtime.h"

namespace {

constexpr uint32_t kUnit = UnitAllocator::kUnit;
constexpr int kClasses = UnitAllocator::kClasses;
constexpr int kMaxUnits = UnitAllocator::kMaxUnits;

// Size classes: 4 classes in steps of 1 unit, 4 in steps of 2, 4 in steps of 3, then
// steps of 4 up to 128 units.
struct ClassTables {
  uint8_t units[kClasses];    // units of each class
  uint8_t of_size[kMaxUnits];  // of_size[n - 1]: the smallest class of at least n units
};

constexpr ClassTables make_class_tables() {
  ClassTables t{};
  uint32_t n = 0;
  int c = 0;
  for (int i = 0; i < 4; i++) t.units[c++] = static_cast<uint8_t>(n += 1);
  for (int i = 0; i < 4; i++) t.units[c++] = static_cast<uint8_t>(n += 2);
  for (int i = 0; i < 4; i++) t.units[c++] = static_cast<uint8_t>(n += 3);
  while (c < kClasses) t.units[c++] = static_cast<uint8_t>(n += 4);
  int k = 0;
  for (uint32_t size = 1; size <= kMaxUnits; size++) {
    if (t.units[k] < size) k++;
    t.of_size[size - 1] = static_cast<uint8_t>(k);
  }
  return t;
}

constexpr ClassTables kTables = make_class_tables();
static_assert(kTables.units[kClasses - 1] == kMaxUnits, "the largest class holds 128 units");
static_assert(kTables.units[11] == 24 && kTables.units[12] == 28, "class sizes");
static_assert(kTables.of_size[4] == 4 && kTables.of_size[5] == 4, "5 and 6 units share class 4");

// The header a free block carries while the free blocks are glued: a stamp (0xFFFF while
// free), its size in units, and the ring links.
constexpr uint32_t kStampFree = 0xFFFF;
constexpr uint32_t kOffNu = 2, kOffNext = 4, kOffPrev = 8;

inline uint32_t get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t get32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void put32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

}  // namespace

uint32_t UnitAllocator::class_units(int c) { return kTables.units[c]; }
int UnitAllocator::class_of(uint32_t n) { return kTables.of_size[n - 1]; }

UnitAllocator::UnitAllocator()
    : base(nullptr),
      arena_size(0),
      heap_start(0),
      heap_end(0),
      text_pos(0),
      units_start(0),
      text_limit(0),
      lo_unit(0),
      hi_unit(0),
      free_list{},
      glue_countdown(0),
      block_size_(0) {}

void UnitAllocator::start(uint32_t mib) {
  uint32_t size = mib << 20;
  if (base && arena_size == size) return;
  stop();
  // One guard unit in front (position 0 means "no link" and serves as the ring sentinel
  // while gluing), the arena of size / 12 whole units, and one more unit behind it: the
  // arena's units end at heap_start + size, which lies up to 8 bytes past the last whole
  // unit, and gluing reads the stamp of the block that follows a free block.
  uint32_t arena = size / kUnit * kUnit + kUnit;
  block_size_ = kUnit + arena;
  base = static_cast<uint8_t*>(mem_alloc_large_or_die(block_size_));
  fill_bytes(base, 0, kUnit);
  fill_bytes(base + block_size_ - kUnit, 0, kUnit);
  heap_start = kUnit;
  heap_end = heap_start + arena - kUnit;
  arena_size = size;
}

void UnitAllocator::stop() {
  if (base) {
    mem_free_large(base, block_size_);
    base = nullptr;
  }
  // No position is valid without an arena.
  arena_size = block_size_ = 0;
  heap_start = heap_end = text_pos = units_start = text_limit = lo_unit = hi_unit = 0;
}

void UnitAllocator::init_units() {
  for (uint32_t& head : free_list) head = 0;
  text_pos = heap_start;
  // About 7/8 of the arena for units, the rest for the text area.
  uint32_t s2 = kUnit * (arena_size / 8 / kUnit * 7);
  uint32_t s1 = arena_size - s2;
  lo_unit = units_start = text_limit = heap_start + s1;
  hi_unit = lo_unit + s2;
  glue_countdown = 0;
}

uint32_t UnitAllocator::link(uint32_t block) const { return get32(at(block)); }
void UnitAllocator::set_link(uint32_t block, uint32_t next) { put32(at(block), next); }

void UnitAllocator::insert_free(uint32_t block, int c) {
  set_link(block, free_list[c]);
  free_list[c] = block;
}

uint32_t UnitAllocator::take_free(int c) {
  uint32_t block = free_list[c];
  free_list[c] = link(block);
  return block;
}

uint32_t UnitAllocator::alloc_context() {
  if (hi_unit != lo_unit) return hi_unit -= kUnit;
  if (free_list[0]) return take_free(0);
  return alloc_slow(0);
}

uint32_t UnitAllocator::alloc_units(uint32_t n) {
  int c = class_of(n);
  if (free_list[c]) return take_free(c);
  uint32_t bytes = kUnit * class_units(c);
  if (hi_unit - lo_unit >= bytes) {
    uint32_t block = lo_unit;
    lo_unit += bytes;
    return block;
  }
  return alloc_slow(c);
}

uint32_t UnitAllocator::alloc_slow(int c) {
  if (glue_countdown == 0) {
    glue_countdown = 255;
    glue();
    if (free_list[c]) return take_free(c);
  }
  int i = c;
  do {
    if (++i == kClasses) {
      // No larger free block either: take the units from the top of the text area.
      glue_countdown--;
      uint32_t need = kUnit * class_units(c);
      if (text_limit - text_pos > need) {
        text_limit -= need;
        units_start -= need;
        return units_start;
      }
      return 0;
    }
  } while (!free_list[i]);
  uint32_t block = take_free(i);
  split(block, i, c);
  return block;
}

void UnitAllocator::split(uint32_t block, int old_class, int new_class) {
  uint32_t rest = class_units(old_class) - class_units(new_class);
  uint32_t p = block + kUnit * class_units(new_class);
  int i = class_of(rest);
  if (class_units(i) != rest) {
    // No class of exactly `rest` units: the next smaller class first, then what is left.
    i--;
    insert_free(p, i);
    p += kUnit * class_units(i);
    rest -= class_units(i);
  }
  insert_free(p, class_of(rest));
}

uint32_t UnitAllocator::expand(uint32_t block, uint32_t n) {
  int c0 = class_of(n);
  if (c0 == class_of(n + 1)) return block;
  uint32_t moved = alloc_units(n + 1);
  if (moved) {
    copy_bytes(at(moved), at(block), kUnit * n);
    insert_free(block, c0);
  }
  return moved;
}

uint32_t UnitAllocator::shrink(uint32_t block, uint32_t n0, uint32_t n1) {
  int c0 = class_of(n0);
  int c1 = class_of(n1);
  if (c0 == c1) return block;
  if (free_list[c1]) {
    uint32_t moved = take_free(c1);
    copy_bytes(at(moved), at(block), kUnit * n1);
    insert_free(block, c0);
    return moved;
  }
  split(block, c0, c1);
  return block;
}

void UnitAllocator::free_units(uint32_t block, uint32_t n) { insert_free(block, class_of(n)); }

// Gluing merges neighbouring free blocks. The order of every step decides which blocks
// later allocations get, and so when the arena runs out and the model restarts; encoder
// and decoder must agree on it exactly.
void UnitAllocator::glue() {
  // The untouched area must not read as a free block's stamp.
  if (lo_unit != hi_unit) *at(lo_unit) = 0;

  // A ring of all free blocks, the sentinel at position 0, each newly taken block
  // inserted right behind the sentinel.
  const uint32_t sentinel = 0;
  auto next_of = [this](uint32_t p) { return get32(at(p) + kOffNext); };
  auto prev_of = [this](uint32_t p) { return get32(at(p) + kOffPrev); };
  auto set_next = [this](uint32_t p, uint32_t v) { put32(at(p) + kOffNext, v); };
  auto set_prev = [this](uint32_t p, uint32_t v) { put32(at(p) + kOffPrev, v); };
  auto unlink = [&](uint32_t p) {
    uint32_t n = next_of(p), q = prev_of(p);
    set_next(q, n);
    set_prev(n, q);
  };
  set_next(sentinel, sentinel);
  set_prev(sentinel, sentinel);
  for (int c = 0; c < kClasses; c++) {
    while (free_list[c]) {
      uint32_t p = take_free(c);
      uint32_t n = next_of(sentinel);
      set_next(p, n);
      set_prev(p, sentinel);
      set_prev(n, p);
      set_next(sentinel, p);
      put16(at(p), kStampFree);
      put16(at(p) + kOffNu, class_units(c));
    }
  }

  // Each block swallows the free blocks that directly follow it in the arena.
  for (uint32_t p = next_of(sentinel); p != sentinel; p = next_of(p)) {
    for (;;) {
      uint32_t nu = get16(at(p) + kOffNu);
      uint32_t q = p + kUnit * nu;
      if (q + 2 > block_size_ || get16(at(q)) != kStampFree) break;
      uint32_t qnu = get16(at(q) + kOffNu);
      if (nu + qnu >= 0x10000) break;
      unlink(q);
      put16(at(p) + kOffNu, nu + qnu);
    }
  }

  // Back into the free lists: pieces of 128 units, then the class that fits the rest
  // (with at most 3 units split off when no class has exactly that size).
  uint32_t p;
  while ((p = next_of(sentinel)) != sentinel) {
    unlink(p);
    uint32_t sz = get16(at(p) + kOffNu);
    for (; sz > kMaxUnits; sz -= kMaxUnits, p += kUnit * kMaxUnits) insert_free(p, kClasses - 1);
    int i = class_of(sz);
    if (class_units(i) != sz) {
      i--;
      uint32_t k = sz - class_units(i);
      insert_free(p + kUnit * (sz - k), static_cast<int>(k) - 1);
    }
    insert_free(p, i);
  }
}
