// Zero-filled memory for the large match finder tables and the input window. The system
// hands it out zeroed and only as pages are touched. The tables are read at random, so on
// Linux they are asked to live on huge pages: one translation entry then covers 2 MiB of
// table instead of 4 KiB, which saves a page walk on most look-ups.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace lz {

template <typename T>
class TableMemory {
 public:
  explicit TableMemory(size_t count) : count_(count) {
#ifdef __linux__
    size_t bytes = count * sizeof(T);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);
#else
    void* p = calloc(count, sizeof(T));
    if (!p) throw std::bad_alloc();
#endif
    data_ = static_cast<T*>(p);
  }
  ~TableMemory() {
#ifdef __linux__
    munmap(data_, count_ * sizeof(T));
#else
    free(data_);
#endif
  }
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + count_; }
  size_t size() const { return count_; }

 private:
  T* data_;
  size_t count_;
};

}  // namespace lz
