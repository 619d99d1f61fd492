// The fast loop of the LZ decoder.
//
// Theory of operation. The decoding loop makes three checks before every step: it masks
// win_pos, refills the input when the position has passed input_border, and flushes when
// fewer than kFlushRoom window positions are free. The fast loop runs whole LZ steps for
// as long as none of these checks can fire, so that it may skip them:
//   - every step starts at win_pos <= limit, where limit keeps at least kFastRoom (261)
//     positions free both before the window end and before flushed_pos. A step writes at
//     most 260 bytes, so no step wraps the window, none reaches the bytes waiting to be
//     handed on (the copy's make_room never fires) and no flush is due;
//   - every step starts at a byte position of at most input_border, as in the decoding
//     loop, so the same refills happen at the same positions.
// End-of-block markers and filter records go back to the decoding loop unread. Within a
// step, the bits are read in the same order and with the same decoding rules as lz_step,
// from a bit buffer instead of three-byte peeks; the fast tables give what the comparison
// tree gives, and codes longer than they cover go through the tree (lz_fast_tables.h).
//
// Copies write exactly the match's bytes, as copy_match does; the short ones write 32
// bytes and put back the old values of the bytes past the match, which long distances may
// still read. The 32 bytes are two 16-byte moves (a distance of 16 or more, or a source at
// least 32 bytes ahead, a distance just short of the window), four 8-byte moves (8 to 15)
// or a repeated 8-byte pattern (1, 2 and 4); other copies go out of line.
//
// Bit buffer. `buf` holds the stream from the current position on, most significant bit
// first; its top `left` bits are counted, the bits below them are the stream bits that
// follow or zeros. `next` points to the first input byte not yet counted, so the
// position is next * 8 - left. A refill ORs in the bytes from `next` and counts whole
// bytes: afterwards at least kBufferBits - 8 bits are counted (56, or 24 on 32-bit
// targets).
//
// Input reads. A step starts in a byte b0 <= input_border = input_end - 30 and takes at
// most 64 bits (main symbol 15, length bits 5, distance symbol 15, distance bits 14, low
// distance symbol 15). With a 64-bit buffer it refills after the length bits, at most 27
// bits past b0's first bit, and at its end, for the next step's first entry, at most 71
// bits past it; `next` lies less than a buffer ahead of the position, so that the loads
// start at most at b0 + 16 and end before b0 + 24 < input_end. On 32-bit targets the step
// refills more often and loads 4 bytes, ending before b0 + 16 as well. The loads only ever
// see valid input, as the decoding loop's own peeks do.
#include "unpack/unpacker.h"
#include "unpack/window_copy.h"

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
using BitBuffer = uint64_t;
#else
using BitBuffer = uint32_t;
#endif
constexpr uint32_t kBufferBits = sizeof(BitBuffer) * 8;
constexpr uint32_t kRefilled = kBufferBits - 8;  // counted bits after a refill, at least

// A step that starts at win_pos <= kWindowSize - kFastRoom, or kFastRoom positions before
// the waiting bytes, leaves at least one position free.
constexpr uint32_t kFastRoom = Unpacker::kFlushRoom + 1;

inline BitBuffer load_big_endian(const uint8_t* p) {
  BitBuffer v;
  __builtin_memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof v == 8)
    v = __builtin_bswap64(v);
  else
    v = __builtin_bswap32(v);
#endif
  return v;
}

struct Bits {
  BitBuffer buf;
  uint32_t left;        // counted bits at the top of buf
  const uint8_t* next;  // the first input byte not yet counted

  void refill() {
    buf |= load_big_endian(next) >> left;
    next += (kBufferBits - 1 - left) >> 3;
    left |= kRefilled;
  }
  // The next n bits, n in 1..16.
  uint32_t top(uint32_t n) const { return static_cast<uint32_t>(buf >> (kBufferBits - n)); }
  // The next n bits, n in 1..32.
  uint32_t top_wide(uint32_t n) const { return static_cast<uint32_t>(buf >> (kBufferBits - n)); }
  // The next n bits, n in 0..16.
  uint32_t top_or_zero(uint32_t n) const { return static_cast<uint32_t>((buf >> 1) >> (kBufferBits - 1 - n)); }
  void take(uint32_t n) {
    buf <<= n;
    left -= n;
  }
  // Whether the position lies in a byte before `stop`: next * 8 - left < stop * 8. The
  // position lies before next, so only the last bytes before `stop` need the count.
  bool before(const uint8_t* stop) const {
    return next < stop || (next - stop) * 8 < static_cast<intptr_t>(left);
  }
  // The position in bits from `start`.
  uint32_t position(const uint8_t* start) const { return static_cast<uint32_t>((next - start) * 8 - left); }
};

// Codes longer than the fast tables cover (tree_decode_outlined), and copies other than
// the common short match, are the exceptions of the loop: they stay out of line, so that
// the loop keeps its size (and, on 32-bit targets, its registers). Each one's own work
// dwarfs the call.
__attribute__((noinline)) void copy_rare(uint8_t* window, uint32_t to, uint32_t from, uint32_t len) {
  lz::copy_unmasked(window, to, from, len);
}

// A length entry through the table or, for T = 0, the tree. At least 15 bits must be
// counted: the tree looks at 15 bits of the 16-bit peek value.
template <int kBits, typename Make>
inline uint32_t length_lookup(const Bits& bits, const uint32_t* lookup, const HuffTable& table, Make make) {
  uint32_t entry = lookup[bits.top(kBits)];
  if (lz::entry_bits(entry) == 0) {
    uint32_t length;
    const uint32_t v = bits.top(16);
    uint32_t symbol = tree_decode_outlined(table, v, &length);
    entry = make(symbol, length, v >> (16 - length));
  }
  return entry;
}

}  // namespace

// Bits a step takes between refills: the main code and its extra bits (match length or
// short distance); with 64 bits also the main code, a repeat length code and its bits, or
// a whole distance (code, extra bits, low-distance code). 32-bit buffers refill before
// the repeat length, between a long distance code and its bits (a code from the table
// and its bits fit in one refill), and before the low code.
static_assert(kRefilled >= 15 + 6, "main code and its extra bits after one refill");
static_assert(kBufferBits < 64 || kRefilled >= 15 + 15 + 5, "main code and repeat length");
static_assert(kBufferBits < 64 || kRefilled >= 15 + 14 + 15, "distance code, bits and low code");
static_assert(kRefilled >= 15 && kRefilled >= 14, "one code, or up to 14 extra bits");
static_assert(kRefilled >= lz::kDistBits + 14, "a distance code from the table and its extra bits");
static_assert(kBufferBits < 64 || kRefilled - lz::kMainBits >= 15 + 15 + 5,
              "after a literal from the table, still a whole step up to the next refill");

bool Unpacker::run_fast_lz() {
  if (input.byte_pos > input_border) return false;
  uint32_t limit = kWindowSize - kFastRoom;
  if (flushed_pos > win_pos) {
    if (flushed_pos - win_pos < kFastRoom) return false;
    if (flushed_pos - kFastRoom < limit) limit = flushed_pos - kFastRoom;
  }
  uint32_t wp = win_pos;
  if (wp > limit) return false;
  // Steps start while the bit position lies in a byte up to input_border.
  const uint8_t* const stop = input.buffer + input_border + 1;
  const uint32_t start = static_cast<uint32_t>(input.byte_pos) * 8 + static_cast<uint32_t>(input.bit_pos);

  Bits bits{0, 0, input.buffer + input.byte_pos};
  bits.refill();
  bits.take(static_cast<uint32_t>(input.bit_pos));

  uint8_t* const win = window;
  const lz::LzFastTables& fast = fast_tables;
  uint32_t r0 = recent_dists[0], r1 = recent_dists[1], r2 = recent_dists[2], r3 = recent_dists[3];
  uint32_t match_len = last_len, match_dist = last_dist;
  int low_repeat = low_dist_repeat, prev_low = prev_low_dist;

  // Every step starts with a refilled buffer and the main table's entry for its first
  // bits already loaded: the entry of the next step is looked up as soon as the bits of a
  // step are taken, before the step's copy, so that the load does not wait for it.
  bits.refill();
  uint32_t entry = fast.main[bits.top(lz::kMainBits)];
  while (wp <= limit && bits.before(stop)) {
    if (!(entry & lz::kNotLiteral)) {
      bits.take(lz::entry_bits(entry));
      win[wp++] = static_cast<uint8_t>(lz::entry_value(entry));
      // A 64-bit buffer holds enough for one more step after a literal from the table:
      // decode it without a refill, after the same checks.
      if (kBufferBits < 64) goto next_step;
      entry = fast.main[bits.top(lz::kMainBits)];
      if (wp > limit || !bits.before(stop)) break;
      if (!(entry & lz::kNotLiteral)) {
        bits.take(lz::entry_bits(entry));
        win[wp++] = static_cast<uint8_t>(lz::entry_value(entry));
        goto next_step;
      }
    }
    if (lz::entry_bits(entry) == 0) {
      uint32_t length;
      const uint32_t v = bits.top(16);
      uint32_t symbol = tree_decode_outlined(main_table, v, &length);
      entry = lz::main_entry(symbol, length, v >> (16 - length));
      if (!(entry & lz::kNotLiteral)) {  // a literal with a long code
        bits.take(lz::entry_bits(entry));
        win[wp++] = static_cast<uint8_t>(lz::entry_value(entry));
        goto next_step;
      }
    }

    {  // a match: decoded, then the next entry looked up, then copied
      uint32_t len, dist;
      if (entry & lz::kIsLength) {  // match: length slot, distance slot, extra bits
        const uint32_t t = lz::entry_bits(entry);
        len = lz::entry_value(entry) + bits.top_wide(t);
        bits.take(t);
        bits.refill();
        uint32_t d = fast.dist[bits.top(lz::kDistBits)];
        // v: the distance, or with a low code the distance less 1 without its low four bits.
        uint32_t v;
        if (lz::entry_bits(d) != 0) {
          const uint32_t td = lz::entry_bits(d);
          v = lz::dist_value(d) + bits.top_wide(td);
          bits.take(td);
        } else {
          // A long code: its bits first, then the extra bits (which a 32-bit buffer may
          // need a refill for), added to the base that an entry with a code of 0 carries.
          uint32_t length;
          const uint32_t slot = tree_decode_outlined(dist_table, bits.top(16), &length);
          d = lz::dist_entry(slot, length, 0);
          const uint32_t x = lz::entry_bits(d) - length;
          bits.take(length);
          if (kBufferBits < 64) bits.refill();
          v = lz::dist_value(d) + bits.top_or_zero(x);
          bits.take(x);
        }
        if (d & lz::kLowFromCode) {
          // The low four bits come from the low-distance code (or repeat the previous
          // low-distance symbol).
          dist = (v << 4) + 1;
          if (low_repeat > 0) {
            low_repeat--;
            dist += static_cast<uint32_t>(prev_low);
          } else {
            if (kBufferBits < 64) bits.refill();
            uint32_t low = lowdist_table.quick[bits.top(kQuickBits)];
            if (low != 0) {
              bits.take(low >> 12);
              low &= 0xFFF;
            } else {
              uint32_t length;
              low = tree_decode_outlined(lowdist_table, bits.top(16), &length);
              bits.take(length);
            }
            if (low == 16) {
              low_repeat = 15;
              dist += static_cast<uint32_t>(prev_low);
            } else {
              dist += low;
              prev_low = static_cast<int>(low);
            }
          }
        } else {
          dist = v;
        }
        len += (dist >= 0x2000) + (dist >= 0x40000);
        r3 = r2;
        r2 = r1;
        r1 = r0;
        r0 = dist;
      } else if (entry & lz::kIsShort) {  // short match of length 2
        const uint32_t t = lz::entry_bits(entry);
        dist = lz::entry_value(entry) + bits.top_wide(t);
        bits.take(t);
        len = 2;
        r3 = r2;
        r2 = r1;
        r1 = r0;
        r0 = dist;
      } else {
        const uint32_t s = lz::entry_value(entry);
        if (s == 256 || s == 257) break;  // end of block, filter record: the decoding loop's
        bits.take(lz::entry_bits(entry));
        if (s == 258) {  // the last match again; nothing before the first match
          if (match_len == 0) goto next_step;
          len = match_len;
          dist = match_dist;
        } else {  // 259..262: reuse of recent distance n, moved to the front
          switch (s - 259) {
            case 0:
              dist = r0;
              break;
            case 1:
              dist = r1;
              r1 = r0;
              break;
            case 2:
              dist = r2;
              r2 = r1;
              r1 = r0;
              break;
            default:
              dist = r3;
              r3 = r2;
              r2 = r1;
              r1 = r0;
              break;
          }
          r0 = dist;
          if (kBufferBits < 64) bits.refill();
          const uint32_t rl = length_lookup<lz::kRepLenBits>(bits, fast.replen, replen_table, lz::replen_entry);
          const uint32_t t = lz::entry_bits(rl);
          len = lz::entry_value(rl) + bits.top_wide(t);
          bits.take(t);
        }
      }
      match_len = len;
      match_dist = dist;
      bits.refill();
      entry = fast.main[bits.top(lz::kMainBits)];
      // wp + len stays below the window end (wp <= limit); the source may still wrap.
      const uint32_t src = (wp - dist) & kWindowMask;
      const uint32_t gap = wp - src;  // the distance when the source lies behind
      if (len <= 32 && (src < wp ? gap >= 8 || gap == 1 || gap == 2 || gap == 4
                                 : src - wp >= 32 && src <= kWindowSize - 32)) {
        // The common short match: 32 bytes written, then the 32 - len bytes past the end
        // get their old values back.
        uint8_t* const d = win + wp;
        const uint8_t* const from = win + src;
        uint8_t saved[32];
        __builtin_memcpy(saved, d + len, 32);
        if (src > wp || gap >= 16) {
          // The second move reads only bytes of the first one or older (or, from a source
          // ahead, none that the copy writes).
          lz::move_bytes<16>(d, from);
          lz::move_bytes<16>(d + 16, from + 16);
        } else if (gap >= 8) {
          // Each move reads only bytes of the moves before it or older.
          lz::move_bytes<8>(d, from);
          lz::move_bytes<8>(d + 8, from + 8);
          lz::move_bytes<8>(d + 16, from + 16);
          lz::move_bytes<8>(d + 24, from + 24);
        } else {
          // A distance of 1, 2 or 4: the last `gap` bytes repeated fill eight bytes evenly.
          uint64_t v;
          if (gap == 1) {
            v = from[0] * 0x0101010101010101ull;
          } else if (gap == 2) {
            uint16_t h;
            __builtin_memcpy(&h, from, 2);
            v = h * 0x0001000100010001ull;
          } else {
            uint32_t w;
            __builtin_memcpy(&w, from, 4);
            v = w * 0x0000000100000001ull;
          }
          for (int i = 0; i < 32; i += 8) __builtin_memcpy(d + i, &v, 8);
        }
        __builtin_memcpy(d + len, saved, 32);
      } else if (src <= kWindowSize - len) {
        copy_rare(win, wp, src, len);
      } else {
        for (uint32_t i = 0; i < len; i++) win[wp + i] = win[(src + i) & kWindowMask];
      }
      wp += len;
      continue;
    }

  next_step:  // after a literal, or a repeat of the last match before any match
    bits.refill();
    entry = fast.main[bits.top(lz::kMainBits)];
  }

  const uint32_t position = bits.position(input.buffer);
  input.byte_pos = static_cast<int32_t>(position >> 3);
  input.bit_pos = static_cast<int32_t>(position & 7);
  win_pos = wp;
  recent_dists[0] = r0;
  recent_dists[1] = r1;
  recent_dists[2] = r2;
  recent_dists[3] = r3;
  last_len = match_len;
  last_dist = match_dist;
  low_dist_repeat = low_repeat;
  prev_low_dist = prev_low;
  // Every step takes at least one bit.
  return position != start;
}
