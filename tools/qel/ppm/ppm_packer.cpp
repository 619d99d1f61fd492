// Every item is one PPM block that ends with the end-of-data command. The first item and
// every non-solid item start a new model; a solid item goes on with the model of the
// previous one behind a header without the reset bit (the decoder reads a table header at
// the start of each solid item, as no LZ tables are kept). The escape byte is the byte
// least used in the item's first piece of data. Long repeats within the decoder's window
// go out as match commands (LongMatchFinder), everything else as literals.
#include "qel/ppm/ppm_packer.h"

#include <stdexcept>
#include <vector>

#include "qel/format/blocks.h"
#include "qel/ppm/long_matches.h"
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
    finder_.append(data, size);
    encode_pending(out);
  }
  void end_item(PackedSink& out) override {
    if (!started_) start(nullptr, 0);
    encoder_.end_of_data();
    hand_on(out);
  }

 private:
  void encode_pending(PackedSink& out) {
    constexpr uint32_t kLongest = 287, kShortest = 32;
    const uint64_t end = finder_.end();
    while (pos_ < end) {
      uint32_t dist = 0;
      const uint32_t len = finder_.find(pos_, 1u << 16, &dist);
      if (len == 0) {
        encoder_.literal(*finder_.at(pos_));
        pos_++;
      } else {
        uint32_t done = 0;
        while (len - done >= kShortest) {
          const uint32_t n = len - done < kLongest ? len - done : kLongest;
          encoder_.match(n, dist);
          done += n;
        }
        for (uint32_t k = 1; k < done; k++) finder_.insert(pos_ + k);
        pos_ += done;
      }
      if (packed_.size() >= kOutputPiece) hand_on(out);
    }
  }

  void start(const uint8_t* data, size_t size) {
    if (!solid_) {
      encoder_.forget_escape();
      finder_.reset();
      pos_ = 0;
    }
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
  ppm::LongMatchFinder finder_;
  uint64_t pos_ = 0;  // the next history position to code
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
