// CRC-32 by folding with carry-less multiplication (PCLMULQDQ).
//
// Theory of operation. The CRC of a message M with start value c is
//   (c(x) * x^(8n) + M(x)) * x^32  mod P(x),
// so the running value only has to stay congruent mod P to that polynomial; it need not be
// reduced until the end. Sixteen message bytes loaded little-endian into an XMM register
// hold 128 coefficients in reflected order: bit j is the coefficient of x^(127 - j).
// Splitting a register X into its low lane A (x^127..x^64) and high lane B (x^63..x^0),
//   X * x^T = A * x^(T + 64) + B * x^T,
// and each part is one 64 x 33-bit carry-less product with a constant reduced mod P. In the
// reflected domain the product of two lanes comes out shifted; with the constants stored as
// 33-bit reflected values (bit j = coefficient of x^(32 - j)) the product register holds
// A * K * x^32, so the constants are K = x^(T + 32) mod P for the low lane and
// x^(T - 32) mod P for the high lane. The result has degree below 127 and can be XORed
// with the register of the data T bits further on.
//
// Four accumulators move through the data 64 bytes at a time (T = 512) so that the
// multiplier latency overlaps; they are then merged with T = 128, further 16-byte blocks
// are folded in with T = 128, and the final register is itself a 16-byte message whose CRC
// from 0 is the CRC of everything so far: the table path reduces it and the last < 16
// bytes.
//
// The functions carry target attributes so that the rest of the build stays baseline x86;
// they run only after the processor check. On 32-bit x86 the incoming stack may be aligned
// to 4 bytes only (mingw), hence the forced realignment for spilled vector registers.
#include "extract/crc32.h"
#include "extract/crc32_tables.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#if defined(__i386__)
#define QEL_CLMUL_TARGET __attribute__((target("sse2,pclmul"), force_align_arg_pointer))
#else
#define QEL_CLMUL_TARGET __attribute__((target("sse2,pclmul")))
#endif

namespace {

// x^n mod P for the 0xEDB88320 polynomial, as 33-bit reflected values (see above).
constexpr uint64_t kXPow544 = 0x154442BD4ull;  // low lane, T = 512
constexpr uint64_t kXPow480 = 0x1C6E41596ull;  // high lane, T = 512
constexpr uint64_t kXPow160 = 0x1751997D0ull;  // low lane, T = 128
constexpr uint64_t kXPow96 = 0x0CCAA009Eull;   // high lane, T = 128

// X * x^T mod P (not fully reduced), with the pair of constants for T in `k`.
QEL_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

QEL_CLMUL_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool crc_cpu_has_clmul() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
}

QEL_CLMUL_TARGET
uint32_t crc_fold_clmul(uint32_t crc, const uint8_t* p, size_t length) {
  // Entry: length >= 64, so all four accumulators start with real data.
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kXPow480),
                                      static_cast<long long>(kXPow544));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kXPow96),
                                      static_cast<long long>(kXPow160));
  // The start value is XORed into the first four message bytes (c(x) * x^(8n) above).
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load(p));
    x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    p += 64;
    length -= 64;
  }
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  while (length >= 16) {
    x = _mm_xor_si128(fold(x, k128), load(p));
    p += 16;
    length -= 16;
  }
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  crc = crc32_slicing(0, last, 16);
  return crc32_slicing(crc, p, length);
}

#else  // no carry-less multiplication on this architecture

bool crc_cpu_has_clmul() { return false; }

uint32_t crc_fold_clmul(uint32_t crc, const uint8_t* p, size_t length) {
  return crc32_slicing(crc, p, length);
}

#endif
