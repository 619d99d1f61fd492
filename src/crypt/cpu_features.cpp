#include "crypt/cpu_features.h"

#include <cpuid.h>

namespace {

// Probe results, filled on first use. Zero at load means "not probed yet".
enum : int { kProbed = 1, kSha = 2, kAes = 4 };
int cpu_flags;
// Set by tests and benchmarks to force the reference paths; zero at load (hardware allowed).
bool hardware_forbidden;

int probe() {
  int flags = kProbed;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    bool sse2 = (edx & bit_SSE2) != 0;
    bool ssse3 = (ecx & bit_SSSE3) != 0;
    bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (sse2 && (ecx & bit_AES)) flags |= kAes;
    if (max_leaf >= 7 && sse2 && ssse3 && sse41) {
      unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
      __cpuid_count(7, 0, eax7, ebx7, ecx7, edx7);
      if (ebx7 & bit_SHA) flags |= kSha;
    }
  }
  return flags;
}

int flags() {
  if (cpu_flags == 0) cpu_flags = probe();
  return hardware_forbidden ? kProbed : cpu_flags;
}

}  // namespace

bool crypt_sha_hardware() { return (flags() & kSha) != 0; }

bool crypt_aes_hardware() { return (flags() & kAes) != 0; }

bool crypt_allow_hardware(bool allowed) {
  bool previous = !hardware_forbidden;
  hardware_forbidden = !allowed;
  return previous;
}
