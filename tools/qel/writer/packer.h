// The seam between the archive writer and the encoders.
//
// The writer hands an item's bytes to an ItemPacker, which writes the packed stream to a
// PackedSink (the archive file, possibly behind an encrypting layer). The packer also
// tells the header fields that describe its output. Stored items use StoredPacker; the LZ
// encoder provides levels 1 to 5 through make_packer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::writer {

class PackedSink {
 public:
  virtual ~PackedSink() = default;
  virtual void write(const uint8_t* data, size_t size) = 0;
};

class ItemPacker {
 public:
  virtual ~ItemPacker() = default;
  // The method character ("0" to "5") and the packing-format version of the headers.
  virtual uint8_t method() const = 0;
  virtual uint8_t unpack_version() const = 0;
  // Dictionary bits of the file flags (mask 0x00E0, never all three bits).
  virtual uint16_t dictionary_flags() const = 0;
  // An upper bound of the packed size of an item of `unpacked` bytes. The header is laid
  // out before the data is packed; this decides whether it needs the 64-bit size fields.
  virtual uint64_t max_packed_size(uint64_t unpacked) const = 0;
  // Whether items may continue the previous item's history (solid archives).
  virtual bool supports_solid() const = 0;
  // Starts an item; `solid`: continue the history of the previous item.
  virtual void begin_item(bool solid) = 0;
  virtual void pack(const uint8_t* data, size_t size, PackedSink& out) = 0;
  // Flushes what is left of the item.
  virtual void end_item(PackedSink& out) = 0;

  // Small items that continue the solid history, packed together ahead of writing (faster:
  // the work can be shared between threads), which the writer then takes through a
  // PrepackedPacker. Items of at most max_group_item() bytes each, max_group_size() in all,
  // max_group_items() of them; a packer without this path says 0. A group may be finished
  // while the next one is packed: pack_group returns the packed streams that it finished,
  // in item order (of this group or of earlier ones, possibly none), and finish_groups the
  // rest. No other item may be packed before finish_groups.
  virtual size_t max_group_item() const { return 0; }
  virtual size_t max_group_size() const { return 0; }
  virtual size_t max_group_items() const { return 0; }
  virtual std::vector<std::vector<uint8_t>> pack_group(const std::vector<std::pair<const uint8_t*, size_t>>&) {
    return {};
  }
  virtual std::vector<std::vector<uint8_t>> finish_groups() { return {}; }
};

// Hands the writer a stream packed before (by pack_group), describing it as `base` would.
class PrepackedPacker : public ItemPacker {
 public:
  PrepackedPacker(const ItemPacker& base, std::vector<uint8_t> packed) : base_(base), packed_(std::move(packed)) {}
  uint8_t method() const override { return base_.method(); }
  uint8_t unpack_version() const override { return base_.unpack_version(); }
  uint16_t dictionary_flags() const override { return base_.dictionary_flags(); }
  uint64_t max_packed_size(uint64_t unpacked) const override { return base_.max_packed_size(unpacked); }
  bool supports_solid() const override { return base_.supports_solid(); }
  void begin_item(bool) override {}
  void pack(const uint8_t*, size_t, PackedSink&) override {}
  void end_item(PackedSink& out) override {
    if (!packed_.empty()) out.write(packed_.data(), packed_.size());
  }

 private:
  const ItemPacker& base_;
  std::vector<uint8_t> packed_;
};

class StoredPacker : public ItemPacker {
 public:
  uint8_t method() const override;
  uint8_t unpack_version() const override;
  uint16_t dictionary_flags() const override { return 0; }
  uint64_t max_packed_size(uint64_t unpacked) const override { return unpacked; }
  bool supports_solid() const override { return false; }
  void begin_item(bool) override {}
  void pack(const uint8_t* data, size_t size, PackedSink& out) override { out.write(data, size); }
  void end_item(PackedSink&) override {}
};

// Level 0 is stored, 1 to 5 the LZ encoder's levels, with filters as given or as the
// level's default (on from level 2). Null with the reason in `error` when the level is not
// available.
std::unique_ptr<ItemPacker> make_packer(int level, std::string* error);
std::unique_ptr<ItemPacker> make_packer(int level, bool filters, std::string* error);

}  // namespace qel::writer
