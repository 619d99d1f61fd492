/*
 * Holds the run's password cache and wipes it, alone or with the key cache.
 */
#include "ui/prompts.h"

#include "crypt/key_derivation.h"

char password_cache[kPasswordSize];

void wipe_password_cache() { wipe_secret(password_cache, sizeof password_cache); }

void wipe_secrets() {
  wipe_password_cache();
  key_cache_reset();
}
