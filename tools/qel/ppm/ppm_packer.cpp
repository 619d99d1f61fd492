// Every item is one PPM block that ends with the end-of-data command. The first item and
// every non-solid item start a new model; a solid item goes on with the model of the
// previous one behind a header without the reset bit (the decoder reads a table header at
// the start of each solid item, as no LZ tables are kept). The escape byte is the byte
// least used in the item's first piece of data.
#include "qel/ppm/ppm_packer.h"

#include <stdexcept>
#include <vector>

#include "qel/format/blocks.h"
#include "qel/ppm/ppm_encoder.h"

namespace qel::writer {

namespace {

// Packed bytes are handed on in pieces of about this size.
constexpr size_t kOutputPiece = 1u << 20;

class PpmPacker : public ItemPacker {
 public:
  explicit PpmPacker(const PpmSettings& settings) : settings_(settings) {
    if (!ppm::valid_order(settings.order) || settings.memory < 1 || settings.memory > 256)
      throw std::invalid_argument("PPM order must be 2..16 or 19..64 in steps of 3, memory 1..256 MiB");
  }

  uint8_t method() const override { return static_cast<uint8_t>(format::kMethodStored + 5); }
  uint8_t unpack_version() const override { return format::kUnpackVersion; }
  uint16_t dictionary_flags() const override { return 6 << 5; }  // the 4 MiB window
  // Text and most data shrink; noise grows by a few percent. The packer stops with an
  // error rather than exceed this.
  uint64_t max_packed_size(uint64_t unpacked) const override { return 3 * unpacked + 4096; }
  bool supports_solid() const override { return true; }

  void begin_item(bool solid) override {
    solid_ = solid && have_model_;
    started_ = false;
    item_size_ = 0;
    item_packed_ = 0;
    packed_.clear();
  }
  void pack(const uint8_t* data, size_t size, PackedSink& out) override {
    if (size == 0) return;
    if (!started_) start(data, size);
    item_size_ += size;
    encoder_.literals(data, size);
    if (packed_.size() >= kOutputPiece) hand_on(out);
  }
  void end_item(PackedSink& out) override {
    if (!started_) start(nullptr, 0);
    encoder_.end_of_data();
    hand_on(out);
  }

 private:
  void start(const uint8_t* data, size_t size) {
    if (!solid_) encoder_.forget_escape();
    const int escape = size > 0 ? ppm::rarest_byte(data, size < kOutputPiece ? size : kOutputPiece) : -1;
    encoder_.begin_block(&packed_, !solid_, settings_.order, settings_.memory, escape);
    have_model_ = true;
    started_ = true;
  }
  void hand_on(PackedSink& out) {
    item_packed_ += packed_.size();
    if (item_packed_ > max_packed_size(item_size_))
      throw std::runtime_error("PPM output exceeds its bound; use an LZ method (-m1 to -m5)");
    if (!packed_.empty()) out.write(packed_.data(), packed_.size());
    packed_.clear();
  }

  PpmSettings settings_;
  ppm::PpmEncoder encoder_;
  std::vector<uint8_t> packed_;
  bool have_model_ = false;
  bool solid_ = false;
  bool started_ = false;
  uint64_t item_size_ = 0, item_packed_ = 0;
};

}  // namespace

std::unique_ptr<ItemPacker> make_ppm_packer(const PpmSettings& settings) {
  return std::make_unique<PpmPacker>(settings);
}

}  // namespace qel::writer
