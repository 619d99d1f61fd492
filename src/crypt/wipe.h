// Clearing memory that held a password or material derived from it, typically just before
// the memory is freed or goes out of scope, where a plain clear is a dead store that the
// optimiser may drop. The stores go through a volatile pointer, which the compiler must
// perform; the empty assembler statement after them says that it reads the memory, so that
// no later pass (inlining, link-time optimisation) can treat the clear as dead either.
#pragma once

#include <stddef.h>

inline void wipe_secret(void* memory, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
  for (size_t i = 0; i < size; i++) p[i] = 0;
#if defined(__GNUC__)
  __asm__ __volatile__("" : : "r"(memory) : "memory");
#endif
}
