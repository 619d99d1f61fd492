#include "crypt/sha1_hardware.h"

#include <immintrin.h>

#include "crypt/cpu_features.h"

// Theory of operation. The message schedule is kept four words to a register: group g
// holds W[4g] to W[4g+3], W[4g] in the highest lane, the order the round instruction wants.
// Four registers rotate through the 20 groups. While the rounds of group k run, group k+1
// is finished (sha1msg2), group k+2 receives W[t-8] (xor) and group k+3 is started from
// W[t-16] and W[t-14] (sha1msg1). No group past 19 is ever started, so once the last rounds
// are done the four registers hold exactly groups 16 to 19: W[64] to W[79], the schedule
// that the plain compression leaves in its 16-word circular buffer. Reversing the lanes
// gives the little-endian words in positions 0 to 15.

namespace {

#define SHA_TARGET __attribute__((target("sha,sse2,ssse3,sse4.1")))

// One group of four rounds. `k` is the group number; `e_in` carries E (plus W) into the
// rounds and `e_out` receives A for the next group's E.
#define SHA1_ROUNDS(k, msg, e_in, e_out)                               \
  do {                                                                 \
    if ((k) == 0)                                                      \
      e_in = _mm_add_epi32(e_in, msg);                                 \
    else                                                               \
      e_in = _mm_sha1nexte_epu32(e_in, msg);                           \
    e_out = abcd;                                                      \
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, (k) / 5);                   \
  } while (0)

SHA_TARGET inline void store_schedule(uint8_t* out, __m128i group) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(group, 0x1B));
}

}  // namespace

CRYPT_ALIGN_STACK SHA_TARGET void sha1_hardware_blocks(uint32_t state[5], uint8_t* blocks,
                                                        uint32_t count, uint8_t* schedule_out) {
  // Big-endian words with W[0] in the highest lane: reverse all 16 bytes.
  const __m128i kByteReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (uint32_t n = 0; n < count; n++) {
    uint8_t* block = blocks + 64 * static_cast<size_t>(n);
    __m128i abcd_saved = abcd;
    __m128i e_saved = e0;
    __m128i e1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), kByteReverse);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), kByteReverse);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), kByteReverse);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), kByteReverse);

    // Groups 0 to 3 come straight from the block.
    SHA1_ROUNDS(0, m0, e0, e1);
    SHA1_ROUNDS(1, m1, e1, e0);
    m0 = _mm_sha1msg1_epu32(m0, m1);  // group 4 started
    SHA1_ROUNDS(2, m2, e0, e1);
    m1 = _mm_sha1msg1_epu32(m1, m2);  // group 5 started
    m0 = _mm_xor_si128(m0, m2);
    SHA1_ROUNDS(3, m3, e1, e0);
    m0 = _mm_sha1msg2_epu32(m0, m3);  // group 4 finished
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);

    // Groups 4 to 16: each finishes k+1, extends k+2 and starts k+3 (k+3 <= 19).
#define SHA1_STEP(k, cur, next, after, last, e_in, e_out) \
  SHA1_ROUNDS(k, cur, e_in, e_out);                       \
  next = _mm_sha1msg2_epu32(next, cur);                   \
  after = _mm_xor_si128(after, cur);                      \
  last = _mm_sha1msg1_epu32(last, cur)
    SHA1_STEP(4, m0, m1, m2, m3, e0, e1);
    SHA1_STEP(5, m1, m2, m3, m0, e1, e0);
    SHA1_STEP(6, m2, m3, m0, m1, e0, e1);
    SHA1_STEP(7, m3, m0, m1, m2, e1, e0);
    SHA1_STEP(8, m0, m1, m2, m3, e0, e1);
    SHA1_STEP(9, m1, m2, m3, m0, e1, e0);
    SHA1_STEP(10, m2, m3, m0, m1, e0, e1);
    SHA1_STEP(11, m3, m0, m1, m2, e1, e0);
    SHA1_STEP(12, m0, m1, m2, m3, e0, e1);
    SHA1_STEP(13, m1, m2, m3, m0, e1, e0);
    SHA1_STEP(14, m2, m3, m0, m1, e0, e1);
    SHA1_STEP(15, m3, m0, m1, m2, e1, e0);
    SHA1_STEP(16, m0, m1, m2, m3, e0, e1);
#undef SHA1_STEP
    // Group 17 finishes 18 and extends 19; group 18 finishes 19; group 19 only rounds.
    SHA1_ROUNDS(17, m1, e1, e0);
    m2 = _mm_sha1msg2_epu32(m2, m1);
    m3 = _mm_xor_si128(m3, m1);
    SHA1_ROUNDS(18, m2, e0, e1);
    m3 = _mm_sha1msg2_epu32(m3, m2);
    SHA1_ROUNDS(19, m3, e1, e0);

    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);

    uint8_t* out = schedule_out ? schedule_out : block;
    store_schedule(out, m0);
    store_schedule(out + 16, m1);
    store_schedule(out + 32, m2);
    store_schedule(out + 48, m3);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
