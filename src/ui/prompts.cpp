#include "ui/prompts.h"

char password_cache[kPasswordSize];

void wipe_password_cache() {
  // Through a volatile pointer, so that the stores are not dropped as dead.
  volatile char* p = password_cache;
  for (size_t i = 0; i < kPasswordSize; i++) p[i] = 0;
}
