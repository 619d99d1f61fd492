// PpmEncoder: writes PPM blocks of the packed stream, the counterpart of the installer's
// PPM decoder (unpack/unpacker_ppm.cpp). The model is the engine's own PpmModel, driven
// through the same coding steps, so both sides keep identical models.
//
// A block starts with a header byte (0x80 | flags), then, for a new model, the memory
// byte (MiB - 1), then, when the escape byte changes, the new escape byte; the range
// coder's bytes follow. Inside the block every byte is a literal except the escape byte,
// which introduces a command (see unpacker_ppm.cpp): the escape byte itself as a literal,
// a match, a run, a filter record, the end of the item's data, or a new table header.
// The model, the escape byte and the decoder's window carry over to the next block and
// to the next item of a solid archive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "qel/ppm/range_encoder.h"

class PpmModel;

namespace ppm {

// Orders a block header can state: 2..16 and 19, 22, ..., 64.
bool valid_order(int order);
constexpr int kDefaultEscape = 2;  // the decoder's escape byte after a non-solid reset

class PpmEncoder {
 public:
  PpmEncoder();
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Starts a block at the end of `out` (which must end at a byte boundary of the packed
  // stream). `reset`: a new model of `order` with `mib` MiB (1..256); otherwise the model
  // goes on (one must exist). `escape`: the new escape byte, or -1 to keep the current one
  // (2 at the start of a non-solid item). Throws std::invalid_argument for a bad order or
  // size and std::logic_error without a model to go on with.
  void begin_block(std::vector<uint8_t>* out, bool reset, int order, int mib, int escape = -1);
  // A non-solid item starts over: the decoder's escape byte is 2 again.
  void forget_escape() { escape_ = kDefaultEscape; }

  void literal(uint8_t c);
  void literals(const uint8_t* data, size_t size);
  // Command 4: len 32..287 bytes from dist 2..2^24 + 1 back.
  void match(uint32_t len, uint32_t dist);
  // Command 5: len 4..259 copies of the previous byte.
  void run(uint32_t len);
  // Command 3: the bytes of a filter record (flags, length bytes, body).
  void filter_record(const std::vector<uint8_t>& record);
  // Command 2 and the coder's last bytes: the item's data ends.
  void end_of_data();
  // Command 0 and the coder's last bytes: a table header follows at the next byte.
  void end_block();

  int escape() const { return escape_; }
  bool in_block() const { return out_ != nullptr; }

 private:
  void code(int symbol);
  void close_block();

  std::unique_ptr<PpmModel> model_;
  RangeEncoder coder_;
  std::vector<uint8_t>* out_ = nullptr;
  int escape_ = kDefaultEscape;
};

// The byte least used in data (the lowest such byte), a good escape byte.
int rarest_byte(const uint8_t* data, size_t size);

}  // namespace ppm
