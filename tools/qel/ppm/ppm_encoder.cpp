/*
 * Writes PPM blocks: begin_block() emits the header bytes and starts the range coder, every
 * literal and command then goes through code(), which drives the shared PpmModel, and
 * end_of_data() or end_block() flushes the coder and closes the block. Only one block can be open
 * at a time. escape_ persists across blocks and is written again only when it changes.
 */
#include "qel/ppm/ppm_encoder.h"

#include <stdexcept>

#include "unpack/ppm_coding.h"
#include "unpack/ppm_model.h"

namespace ppm {

namespace {

constexpr uint8_t kBlockPpm = 0x80;
constexpr uint8_t kBlockReset = 0x20;
constexpr uint8_t kBlockEscape = 0x40;

constexpr int kCommandTables = 0, kCommandLiteral = 1, kCommandEnd = 2, kCommandFilter = 3, kCommandMatch = 4,
              kCommandRun = 5;

// The order field of the header: order - 1 up to 16, then (order - 16) / 3 + 15.
int order_bits(int order) { return order <= 16 ? order - 1 : (order - 16) / 3 + 15; }

}  // namespace

// 17 and 18 fail the step-of-3 test; order_bits maps 2..64 to 1..31, clear of the 0x20, 0x40 and
// 0x80 flag bits.
bool valid_order(int order) { return (order >= 2 && order <= 16) || (order > 16 && order <= 64 && (order - 16) % 3 == 0); }

int rarest_byte(const uint8_t* data, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  int best = 0;
  // Strict < keeps the lowest byte among equal counts; empty data gives 0.
  for (int b = 1; b < 256; b++)
    if (counts[b] < counts[best]) best = b;
  return best;
}

PpmEncoder::PpmEncoder() : model_(std::make_unique<PpmModel>()) {}
PpmEncoder::~PpmEncoder() = default;

void PpmEncoder::begin_block(std::vector<uint8_t>* out, bool reset, int order, int mib, int escape) {
  if (out_) throw std::logic_error("a PPM block is still open");
  if (reset && (!valid_order(order) || mib < 1 || mib > 256))
    throw std::invalid_argument("PPM order must be 2..16 or 19..64 in steps of 3, memory 1..256 MiB");
  if (!reset && !model_->usable()) throw std::logic_error("no PPM model to continue");
  uint8_t flags = kBlockPpm;
  if (reset) flags |= kBlockReset | static_cast<uint8_t>(order_bits(order));
  // -1, or the escape byte already in force, sets no flag and writes no escape byte.
  const bool new_escape = escape >= 0 && escape != escape_;
  if (new_escape) flags |= kBlockEscape;
  out->push_back(flags);
  // 1..256 MiB fits one byte as 0..255.
  if (reset) out->push_back(static_cast<uint8_t>(mib - 1));
  // escape_ changes before coding starts, so literal() already escapes the new byte.
  if (new_escape) {
    out->push_back(static_cast<uint8_t>(escape));
    escape_ = escape;
  }
  if (reset) {
    model_->alloc.start(static_cast<uint32_t>(mib));
    model_->start_model(order);
  }
  out_ = out;
  coder_.start(out);
}

void PpmEncoder::code(int symbol) {
  if (!out_) throw std::logic_error("no PPM block is open");
  // A result other than the symbol, or a failed coder, stops coding with an exception.
  if (code_char(*model_, coder_, symbol) != symbol || coder_.failed)
    throw std::runtime_error("the PPM model cannot code this data");
}

void PpmEncoder::literal(uint8_t c) {
  code(c);
  // The escape byte as data goes out as the escape followed by command 1.
  if (c == escape_) code(kCommandLiteral);
}

void PpmEncoder::literals(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) literal(data[i]);
}

void PpmEncoder::match(uint32_t len, uint32_t dist) {
  if (len < 32 || len > 287 || dist < 2 || dist > (1u << 24) + 1) throw std::invalid_argument("PPM match out of range");
  // Distance minus 2 goes out as three symbols, high first, and length minus 32 as one: dist 70000
  // gives 69998 = 0x01116E, so 0x01, 0x11, 0x6E; len 287 gives 255.
  const uint32_t d = dist - 2;
  code(escape_);
  code(kCommandMatch);
  code(static_cast<int>(d >> 16));
  code(static_cast<int>((d >> 8) & 0xFF));
  code(static_cast<int>(d & 0xFF));
  code(static_cast<int>(len - 32));
}

void PpmEncoder::run(uint32_t len) {
  if (len < 4 || len > 259) throw std::invalid_argument("PPM run out of range");
  code(escape_);
  code(kCommandRun);
  // 259 - 4 = 255, the largest one-symbol count.
  code(static_cast<int>(len - 4));
}

void PpmEncoder::filter_record(const std::vector<uint8_t>& record) {
  code(escape_);
  code(kCommandFilter);
  for (uint8_t b : record) code(b);
}

void PpmEncoder::close_block() {
  coder_.flush();
  // Clearing out_ lets begin_block() open the next block.
  out_ = nullptr;
}

void PpmEncoder::end_of_data() {
  code(escape_);
  code(kCommandEnd);
  close_block();
}

void PpmEncoder::end_block() {
  code(escape_);
  code(kCommandTables);
  close_block();
}

}  // namespace ppm
