// The seven standard filters, run natively in place of their byte code.
//
// Each works on the block at memory offset 0 of length n (R4). The x86 and Itanium
// filters change the block in place; delta, RGB, audio and upcase read the block and build
// their output right behind it at offset n, which is why they refuse blocks of 0x1E000
// bytes or more (the output would reach the global area). Every index stays below
// 2 * 0x1E000, or is masked where a register can steer it, so no register value makes a
// filter touch memory outside the machine's.
#include "unpack/filter_vm.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kMaxDoubledBlock = 0x1E000;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// x86 CALL (0xE8) and, for E8E9, JMP (0xE9) operands were turned from relative into
// absolute addresses; turn them back. o is the operand's offset in the item.
void run_x86(uint8_t* mem, uint32_t n, uint32_t file_offset, bool with_e9) {
  if (n >= kVmWorkAreaSize) return;
  const uint8_t second = with_e9 ? 0xE9 : 0xE8;
  // Eight bytes at a time are passed over while none of them can be an opcode: a byte b
  // is one when (b & keep) == 0xE8, and the test below finds every zero byte of
  // (word & keep) ^ 0xE8...E8 (it may also flag bytes that are none).
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t keep = (with_e9 ? 0xFE : 0xFF) * kOnes;
  // p < n - 4: an opcode byte in the last four bytes has no complete operand.
#if defined(__SSE2__)
  // Sixteen at a time where the processor has the instructions: the comparison finds the
  // opcodes exactly, so the loop goes straight to the first one (and tests it again
  // against the end: an opcode in the last four bytes stays as it is).
  const __m128i keep16 = _mm_set1_epi8(static_cast<char>(with_e9 ? 0xFE : 0xFF));
  const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
#endif
  for (uint32_t p = 0; p + 4 < n;) {
#if defined(__SSE2__)
    if (p + 16 < n) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + p));
      uint32_t found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(w, keep16), e8)));
      const uint32_t skip = found == 0 ? 16 : static_cast<uint32_t>(__builtin_ctz(found));
      if (skip != 0) {
        p += skip;
        continue;
      }
    } else
#endif
    if (p + 8 < n) {
      uint64_t w;
      __builtin_memcpy(&w, mem + p, 8);
      w = (w & keep) ^ (0xE8 * kOnes);
      if (((w - kOnes) & ~w & (0x80 * kOnes)) == 0) {
        p += 8;
        continue;
      }
    }
    uint8_t b = mem[p++];
    if (b != 0xE8 && b != second) continue;
    uint32_t o = p + file_offset;
    uint32_t a = load32(mem + p);
    if (static_cast<int32_t>(a) < 0) {
      if (static_cast<int32_t>(a + o) >= 0) store32(mem + p, a + 0x1000000);
    } else if (a < 0x1000000) {
      store32(mem + p, a - o);
    }
    p += 4;
  }
}

// Bit fields of an Itanium bundle: `count` bits at bit position `pos`, within the four
// bytes from pos / 8.
inline uint32_t get_bits(const uint8_t* data, uint32_t pos, uint32_t count) {
  return (load32(data + pos / 8) >> (pos & 7)) & ((1u << count) - 1);
}
inline void set_bits(uint8_t* data, uint32_t value, uint32_t pos, uint32_t count) {
  uint32_t shift = pos & 7;
  uint32_t mask = ((1u << count) - 1) << shift;
  uint32_t word = load32(data + pos / 8);
  store32(data + pos / 8, (word & ~mask) | (value << shift));
}

void run_itanium(uint8_t* mem, uint32_t n, uint32_t file_offset) {
  if (n >= kVmWorkAreaSize) return;
  // Which of the three 41-bit slots hold branches, by bundle template 16..31.
  static const uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t f = file_offset >> 4;  // bundle number within the item
  // p < n - 21: the last bit field read ends at byte p + 18.
  for (uint32_t p = 0; p + 21 < n; p += 16, f++) {
    uint8_t* bundle = mem + p;
    int32_t t = static_cast<int32_t>(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t m = kSlotMasks[t];
    for (uint32_t s = 0; s < 3; s++) {
      if (!(m & (1u << s))) continue;
      uint32_t q = 41 * s + 5;
      if (get_bits(bundle, q + 37, 4) != 5) continue;
      uint32_t v = get_bits(bundle, q + 13, 20);
      set_bits(bundle, (v - f) & 0xFFFFF, q + 13, 20);
    }
  }
}

// Bytes were stored as differences to the previous byte of the same channel, channel
// after channel.
void run_delta(uint8_t* mem, uint32_t n, uint32_t channels) {
  store32(mem + kVmOutputPosAddr, n);
  if (n >= kMaxDoubledBlock) return;
  uint32_t src = 0;
  // Channels at or past n receive no byte; stopping there keeps a huge count cheap.
  for (uint32_t k = 0; k < channels && k < n; k++) {
    uint8_t prev = 0;
    for (uint64_t d = uint64_t(n) + k; d < 2 * uint64_t(n); d += channels) {
      prev = static_cast<uint8_t>(prev - mem[src++]);
      mem[d] = prev;
    }
  }
}

inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// Pixels of 3 bytes, rows of `stride` bytes; each colour byte was predicted from its left,
// upper and upper-left neighbours, and the green byte was subtracted from red and blue at
// every pixel starting at byte offset `colour_start`.
void run_rgb(uint8_t* mem, uint32_t n, uint32_t stride, uint32_t colour_start) {
  store32(mem + kVmOutputPosAddr, n);
  if (n >= kMaxDoubledBlock) return;
  uint8_t* out = mem + n;
  uint32_t src = 0;
  for (uint32_t k = 0; k < 3; k++) {
    uint32_t prev = 0;
    for (uint32_t i = k; i < n; i += 3) {
      uint32_t pred = prev;
      // The upper neighbour's index; a stride that is not below i gives none. A hostile
      // stride can point anywhere, so the reads are masked into the machine's memory.
      int32_t u = static_cast<int32_t>(i - stride);
      if (u >= 3) {
        int32_t upper = mem[(n + static_cast<uint32_t>(u)) & kVmMemoryMask];
        int32_t upper_left = mem[(n + static_cast<uint32_t>(u) - 3) & kVmMemoryMask];
        int32_t left = static_cast<int32_t>(prev);
        int32_t p = left + upper - upper_left;
        int32_t pa = abs32(p - left), pb = abs32(p - upper), pc = abs32(p - upper_left);
        if (pa <= pb && pa <= pc)
          pred = prev;
        else if (pb <= pc)
          pred = static_cast<uint32_t>(upper);
        else
          pred = static_cast<uint32_t>(upper_left);
      }
      prev = (pred - mem[src++]) & 0xFF;
      out[i] = static_cast<uint8_t>(prev);
    }
  }
  for (uint64_t i = colour_start; i + 2 < n; i += 3) {
    uint8_t green = out[i + 1];
    out[i] = static_cast<uint8_t>(out[i] + green);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + green);
  }
}

// Each channel of 8-bit samples was predicted by an adaptive linear predictor over the
// last three deltas, whose weights move every 32 samples towards the one that would have
// given the smallest errors.
void run_audio(uint8_t* mem, uint32_t n, uint32_t channels) {
  store32(mem + kVmOutputPosAddr, n);
  if (n >= kMaxDoubledBlock) return;
  uint8_t* out = mem + n;
  uint32_t src = 0;
  for (uint32_t k = 0; k < channels && k < n; k++) {
    uint32_t prev = 0;
    int32_t delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t j = 0;
    for (uint64_t i = k; i < n; i += channels, j++) {
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      // 32-bit arithmetic; only bits 3..10 survive, so the shift's kind does not matter.
      uint32_t pred = ((8 * prev + static_cast<uint32_t>(k1 * d1) + static_cast<uint32_t>(k2 * d2) +
                        static_cast<uint32_t>(k3 * d3)) >> 3) & 0xFF;
      uint32_t x = mem[src++];
      uint8_t value = static_cast<uint8_t>(pred - x);
      out[i] = value;
      delta = static_cast<int8_t>(static_cast<uint8_t>(value - prev));
      prev = value;

      int32_t d = static_cast<int8_t>(x) * 8;
      sums[0] += abs32(d);
      sums[1] += abs32(d - d1);
      sums[2] += abs32(d + d1);
      sums[3] += abs32(d - d2);
      sums[4] += abs32(d + d2);
      sums[5] += abs32(d - d3);
      sums[6] += abs32(d + d3);

      if ((j & 0x1F) == 0) {
        uint32_t best = 0, least = sums[0];
        for (uint32_t s = 1; s < 7; s++) {
          if (sums[s] < least) {
            least = sums[s];
            best = s;
          }
        }
        for (uint32_t s = 0; s < 7; s++) sums[s] = 0;
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
    }
  }
}

// Text whose capital letters were stored as the escape byte 2 and the lower-case letter;
// the byte 2 itself is stored twice.
void run_upcase(uint8_t* mem, uint32_t n) {
  if (n >= kMaxDoubledBlock) return;
  uint32_t src = 0, dst = n;
  while (src < n) {
    uint8_t c = mem[src++];
    if (c == 2) {
      // An escape as the very last byte reads the byte at n; still inside the memory.
      c = mem[src++];
      if (c != 2) c = static_cast<uint8_t>(c - 32);
    }
    mem[dst++] = c;
  }
  store32(mem + kVmOutputSizeAddr, dst - n);
  store32(mem + kVmOutputPosAddr, n);
}

}  // namespace

uint32_t run_standard_filter(uint32_t number, uint8_t* memory, const uint32_t* regs) {
  const uint32_t n = regs[4];
  // Work in steps of the interpreter: about one per byte, two for audio's predictor. A
  // filter that refuses its block length still counts a step.
  const uint32_t bytes = n < kVmWorkAreaSize ? n : 0;
  switch (number) {
    case filter_e8: run_x86(memory, n, regs[6], false); break;
    case filter_e8e9: run_x86(memory, n, regs[6], true); break;
    case filter_itanium: run_itanium(memory, n, regs[6]); break;
    case filter_delta: run_delta(memory, n, regs[0]); break;
    case filter_rgb: run_rgb(memory, n, regs[0] - 3, regs[1]); break;
    case filter_audio:
      run_audio(memory, n, regs[0]);
      return 2 * bytes + 1;
    case filter_upcase: run_upcase(memory, n); break;
    default: break;
  }
  return bytes + 1;
}
