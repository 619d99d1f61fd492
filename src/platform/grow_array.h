// GrowArray: the growable array behind every variable-size buffer of the engine.
//
// Elements are raw storage: they are not initialised when the array grows and no
// destructor runs for them, so T must be a trivially copyable type. Growth adds a quarter
// of the capacity plus 32 elements (or exactly what is needed when that is more), so
// repeated single additions give the capacities 32, 72, 122, 184, 262, ...
//
// Sizes and counts often come from an archive. A negative size or count, or one that would
// take the array past what an int32_t counts or a size_t addresses, is refused the way a
// failed allocation is: "Not enough memory" and the fatal exit. The array never goes on
// with a size its buffer does not hold.
#pragma once

#include <stdint.h>

#include <type_traits>

#include "app/errors.h"
#include "platform/runtime.h"

template <typename T>
class GrowArray {
  static_assert(std::is_trivially_copyable<T>::value, "GrowArray holds raw elements");

 public:
  T* data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;

  GrowArray() = default;
  // Exactly n elements, all in use.
  explicit GrowArray(int32_t n) {
    if (n < 0 || n > kMaxCount) MemoryError();
    if (n > 0) {
      data = static_cast<T*>(mem_alloc(byte_size(n)));
      if (!data) MemoryError();
    }
    size = capacity = n;
  }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { mem_free(data); }

  T& operator[](int32_t i) { return data[i]; }
  const T& operator[](int32_t i) const { return data[i]; }

  void add_items(int32_t n) {
    if (n < 0 || n > kMaxCount - size) MemoryError();
    int32_t needed = size + n;
    if (capacity < needed) {
      // Computed wide, so that the growth step itself cannot overflow.
      int64_t grown_capacity = static_cast<int64_t>(capacity) + capacity / 4 + 32;
      if (grown_capacity > kMaxCount) grown_capacity = kMaxCount;
      int32_t new_capacity = static_cast<int32_t>(grown_capacity);
      if (new_capacity < needed) new_capacity = needed;
      T* grown = static_cast<T*>(mem_realloc(data, byte_size(new_capacity)));
      if (!grown) MemoryError();
      data = grown;
      capacity = new_capacity;
    }
    size = needed;
  }

  void push(const T& value) {
    T copy = value;  // value may live inside the buffer that add_items moves
    add_items(1);
    data[size - 1] = copy;
  }

  // Shrinking keeps the buffer and the capacity.
  void resize(int32_t n) {
    if (n < 0) MemoryError();
    if (n > capacity)
      add_items(n - size);
    else
      size = n;
  }

  void clear() {
    mem_free(data);
    data = nullptr;
    size = capacity = 0;
  }

  void assign(const GrowArray& other) {
    clear();
    resize(other.size);
    if (other.size > 0) copy_bytes(data, other.data, static_cast<size_t>(other.size) * sizeof(T));
  }

 private:
  // The most elements an array holds: what size counts, and what a size_t addresses in
  // bytes (the bound that matters in a 32-bit program with large elements).
  static constexpr int32_t kMaxCount =
      static_cast<uint64_t>(SIZE_MAX / sizeof(T)) < static_cast<uint64_t>(INT32_MAX)
          ? static_cast<int32_t>(SIZE_MAX / sizeof(T))
          : INT32_MAX;
  // n is never above kMaxCount, so the product fits.
  static size_t byte_size(int32_t n) { return static_cast<size_t>(n) * sizeof(T); }
};
