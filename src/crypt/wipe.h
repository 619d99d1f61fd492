// Clearing memory that held a password or material derived from it. The stores go through
// a volatile pointer so that the compiler cannot drop them as dead.
#pragma once

#include <stddef.h>

inline void wipe_secret(void* memory, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
  for (size_t i = 0; i < size; i++) p[i] = 0;
}
