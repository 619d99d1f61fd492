// The LZ encoder behind the archive writer's packer interface (methods "1" to "5").
#include "qel/lz/lz_packer.h"

#include "qel/format/blocks.h"
#include "qel/lz/lz_encoder.h"

namespace qel::writer {

namespace {

class LzPacker : public ItemPacker {
 public:
  explicit LzPacker(int level) : level_(level), encoder_(options_for(level)) {}

  uint8_t method() const override { return static_cast<uint8_t>(format::kMethodStored + level_); }
  uint8_t unpack_version() const override { return format::kUnpackVersion; }
  // Dictionary bits: the window is 64 KiB << n; n = 6 for the 4 MiB window.
  uint16_t dictionary_flags() const override { return 6 << 5; }
  uint64_t max_packed_size(uint64_t unpacked) const override { return LzEncoder::max_packed_size(unpacked); }
  bool supports_solid() const override { return true; }
  void begin_item(bool solid) override {
    encoder_.set_solid(solid);
    item_.clear();
  }
  // The encoder takes an item whole: the pieces are collected until the item ends.
  void pack(const uint8_t* data, size_t size, PackedSink&) override { item_.insert(item_.end(), data, data + size); }
  void end_item(PackedSink& out) override {
    std::vector<uint8_t> packed = encoder_.encode_item(item_.data(), item_.size());
    out.write(packed.data(), packed.size());
    item_.clear();
    item_.shrink_to_fit();
  }

 private:
  static LzOptions options_for(int level) {
    LzOptions options;
    options.level = level;
    return options;
  }

  int level_;
  LzEncoder encoder_;
  std::vector<uint8_t> item_;
};

}  // namespace

std::unique_ptr<ItemPacker> make_lz_packer(int level) { return std::make_unique<LzPacker>(level); }

}  // namespace qel::writer
