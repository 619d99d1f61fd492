// GrowArray: the growable array behind every variable-size buffer of the engine.
//
// Elements are raw storage: they are not initialised when the array grows and no
// destructor runs for them, so T must be a trivially copyable type. Growth adds a quarter
// of the capacity plus 32 elements (or exactly what is needed when that is more), so
// repeated single additions give the capacities 32, 72, 122, 184, 262, ...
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
    if (n > 0) {
      data = static_cast<T*>(mem_alloc(static_cast<size_t>(n) * sizeof(T)));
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
    size += n;
    if (capacity >= size) return;
    int32_t new_capacity = capacity + capacity / 4 + 32;
    if (new_capacity < size) new_capacity = size;
    T* grown = static_cast<T*>(mem_realloc(data, static_cast<size_t>(new_capacity) * sizeof(T)));
    if (!grown) MemoryError();
    data = grown;
    capacity = new_capacity;
  }

  void push(const T& value) {
    T copy = value;  // value may live inside the buffer that add_items moves
    add_items(1);
    data[size - 1] = copy;
  }

  // Shrinking keeps the buffer and the capacity.
  void resize(int32_t n) {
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
};
