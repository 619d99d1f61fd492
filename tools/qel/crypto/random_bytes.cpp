#include "qel/crypto/random_bytes.h"

#include <stdint.h>

#ifdef _WIN32
// RtlGenRandom, exported by advapi32 under this name. Declared here so that the author
// tool needs no system headers for it.
extern "C" __declspec(dllimport) unsigned char __stdcall SystemFunction036(void* buffer, unsigned long length);
#else
#include <errno.h>
#include <sys/random.h>
#endif

namespace qel {

bool fill_random_bytes(void* out, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(out);
#ifdef _WIN32
  while (size > 0) {
    unsigned long chunk = size > 0x10000000 ? 0x10000000ul : static_cast<unsigned long>(size);
    if (!SystemFunction036(p, chunk)) return false;
    p += chunk;
    size -= chunk;
  }
#else
  while (size > 0) {
    ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
#endif
  return true;
}

}  // namespace qel
