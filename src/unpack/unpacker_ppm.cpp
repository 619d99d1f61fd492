// PPM blocks of the Unpacker.
//
// A PPM block starts at a byte boundary with a header (flags byte, optional model memory
// size and escape byte) and then carries range-coded bytes from the PPM model. The
// escape byte `ppm_escape` introduces a command byte:
//   0        a new table header follows (LZ or PPM block)
//   2        end of the item's data
//   3        a filter record, read as bytes through the model
//   4        match: 3 distance bytes (distance - 2, most significant first) and a length
//            byte (length - 32), so 32..287 bytes from up to 2^24 + 1 back
//   5        run: a length byte (length - 4) at distance 1
//   other    the escape byte itself as a literal
// The model, the escape byte and the window carry over from block to block and from
// item to item of a solid archive; only a header with the reset bit builds a new model.
#include "unpack/unpacker.h"

namespace {

// Flags of the PPM block header byte (bit 0x80 marks the block as PPM).
constexpr int kHeaderReset = 0x20;   // a new model: order in the low 5 bits, memory byte follows
constexpr int kHeaderEscape = 0x40;  // a new escape byte follows
constexpr int kHeaderOrderMask = 0x1F;

// Escape commands.
constexpr int kEscTables = 0;
constexpr int kEscEndOfData = 2;
constexpr int kEscFilter = 3;
constexpr int kEscMatch = 4;
constexpr int kEscRun = 5;

}  // namespace

int Unpacker::ppm_read_byte(void* context) {
  Unpacker* self = static_cast<Unpacker*>(context);
  BitReader& in = self->input;
  if (in.byte_pos > BitReader::kBufferSize - kInputMargin) self->refill_input();
  // A refill fails to move the buffer only when the position has run past the valid data
  // (a corrupt stream, or a filter record longer than what is left). The buffer's end
  // then reads as zeros; the decoding loop ends the item before the next step.
  if (in.byte_pos >= BitReader::kBufferSize) return 0;
  return in.buffer[in.byte_pos++];
}

bool Unpacker::ppm_init_block() {
  ppm.coder.read_byte = &Unpacker::ppm_read_byte;
  ppm.coder.read_context = this;
  const int flags = ppm_read_byte(this);
  const bool reset = (flags & kHeaderReset) != 0;
  int memory = 0;
  if (reset)
    memory = ppm_read_byte(this);
  else if (ppm.alloc.arena_size == 0)
    return false;  // nothing to continue
  if (flags & kHeaderEscape) ppm_escape = ppm_read_byte(this);
  ppm.coder.init();
  if (reset) {
    // Orders 2..16 directly, above that in steps of 3 up to 64.
    int order = (flags & kHeaderOrderMask) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      ppm.stop();
      return false;
    }
    ppm.alloc.start(static_cast<uint32_t>(memory) + 1);
    ppm.start_model(order);
  }
  return ppm.usable();
}

template <bool kFast>
Unpacker::StepResult Unpacker::ppm_step() {
  auto next = [this] { return kFast ? ppm.decode_char_fast() : ppm.decode_char(); };
  for (;;) {
    int c = next();
    if (c < 0) return step_leave;
    if (c == ppm_escape) {
      const int command = next();
      switch (command) {
        case kEscTables:
          return read_tables() ? step_next : step_leave;
        case kEscEndOfData:
        case -1:
          return step_leave;
        case kEscFilter:
          return read_filter_ppm() ? step_next : step_leave;
        case kEscMatch: {
          int b[4];
          for (int& v : b) {
            v = next();
            if (v < 0) return step_leave;
          }
          const uint32_t dist = ((static_cast<uint32_t>(b[0]) << 16) | (b[1] << 8) | b[2]) + 2;
          return copy_match(static_cast<uint32_t>(b[3]) + 32, dist) ? step_next : step_stop;
        }
        case kEscRun: {
          const int len = next();
          if (len < 0) return step_leave;
          return copy_match(static_cast<uint32_t>(len) + 4, 1) ? step_next : step_stop;
        }
        default:
          break;  // the escape byte itself
      }
    }
    window[win_pos++] = static_cast<uint8_t>(c);
    if (!kFast) return step_next;
    // The checks the decoding loop makes before the next step, in its order: while none of
    // them would act, the next literal follows here.
    win_pos &= kWindowMask;
    if (input.byte_pos > input_border || flush_due()) return step_next;
  }
}

#if QEL_REFERENCE_PATHS
template Unpacker::StepResult Unpacker::ppm_step<false>();
#endif
template Unpacker::StepResult Unpacker::ppm_step<true>();

bool Unpacker::read_filter_ppm() {
  const int flags = ppm_char();
  if (flags < 0) return false;
  uint32_t len = (static_cast<uint32_t>(flags) & 7) + 1;
  if (len == 7) {
    const int b = ppm_char();
    if (b < 0) return false;
    len = static_cast<uint32_t>(b) + 7;
  } else if (len == 8) {
    const int hi = ppm_char();
    if (hi < 0) return false;
    const int lo = ppm_char();
    if (lo < 0) return false;
    len = (static_cast<uint32_t>(hi) << 8) | static_cast<uint32_t>(lo);
  }
  GrowArray<uint8_t> body(static_cast<int32_t>(len));
  for (uint32_t i = 0; i < len; i++) {
    const int b = ppm_char();
    if (b < 0) return false;
    body[static_cast<int32_t>(i)] = static_cast<uint8_t>(b);
  }
  return add_filter(static_cast<uint32_t>(flags), body.data, len);
}

void Unpacker::free_ppm() { ppm.stop(); }
