// The LZ encoder behind the archive writer's packer interface (methods "1" to "5").
#include "qel/lz/lz_packer.h"

#include <algorithm>
#include <thread>

#include "qel/filters/filter_encoder.h"
#include "qel/format/blocks.h"
#include "qel/lz/lz_encoder.h"

namespace qel::writer {

namespace {

// Parts are multiples of the encoder's batch: the LZ stream is then exactly that of the
// whole item in one piece. Filters are planned per part; the file type (executable headers,
// image and sound formats) is seen in the first part, and the content detection of the
// later parts works block by block anyway, so large parts cost next to nothing in ratio.
static_assert(kLzPartSize % LzEncoder::kBatchSize == 0, "parts keep the encoder's batches");

// Groups of at least this many bytes plan their items' filters on two threads.
constexpr size_t kSplitPlanning = 256 * 1024;

class LzPacker : public ItemPacker {
 public:
  // Without filters nothing is planned per part: parts of one batch give the same stream
  // and keep the part buffer small (and warm in the caches).
  LzPacker(int level, bool filters, size_t part_size)
      : level_(level),
        filters_(filters),
        part_size_(filters ? part_size : std::min(part_size, LzEncoder::kBatchSize)),
        encoder_(options_for(level)) {}

  uint8_t method() const override { return static_cast<uint8_t>(format::kMethodStored + level_); }
  uint8_t unpack_version() const override { return format::kUnpackVersion; }
  // Dictionary bits: the window is 64 KiB << n; n = 6 for the 4 MiB window.
  uint16_t dictionary_flags() const override { return 6 << 5; }
  uint64_t max_packed_size(uint64_t unpacked) const override { return LzEncoder::max_packed_size(unpacked); }
  bool supports_solid() const override { return true; }
  void begin_item(bool solid) override {
    encoder_.set_solid(solid);
    // The decoder forgets its filter definitions at every non-solid item.
    if (!solid) filter_state_.reset();
    encoder_.begin_item();
    part_.clear();
    // The buffer is taken whole once and kept from item to item: growing it step by step
    // would copy each large item over and over.
    if (part_.capacity() < part_size_) part_.reserve(part_size_);
    item_offset_ = 0;
  }
  void pack(const uint8_t* data, size_t size, PackedSink& out) override {
    while (size > 0) {
      // A full part waits until more data shows that it is not the last one.
      if (part_.size() == part_size_) flush_part(false, out);
      size_t n = std::min(size, part_size_ - part_.size());
      part_.insert(part_.end(), data, data + n);
      data += n;
      size -= n;
    }
  }
  void end_item(PackedSink& out) override {
    flush_part(true, out);
    part_.clear();
  }
  size_t max_group_item() const override { return LzEncoder::kBatchSize; }
  size_t max_group_size() const override { return LzEncoder::kMaxGroupSize; }
  size_t max_group_items() const override { return LzEncoder::kMaxGroupItems; }
  std::vector<std::vector<uint8_t>> pack_group(const std::vector<std::pair<const uint8_t*, size_t>>& items) override {
    // Filters work on copies; the definitions carry on from item to item as in one stream.
    std::vector<std::vector<uint8_t>> copies(filters_ ? items.size() : 0);
    std::vector<LzEncoder::GroupItem> group(items.size());
    if (filters_) {
      std::vector<std::vector<FilterBlock>> plans = plan_items(items);
      for (size_t i = 0; i < items.size(); i++) {
        copies[i].assign(items[i].first, items[i].first + items[i].second);
        group[i].records = apply_filters_in_place(copies[i].data(), copies[i].size(), 0, plans[i], filter_state_);
      }
    }
    for (size_t i = 0; i < items.size(); i++) {
      group[i].data = filters_ ? copies[i].data() : items[i].first;
      group[i].size = items[i].second;
    }
    encoder_.set_solid(true);
    return encoder_.submit_solid_group(group);
  }
  std::vector<std::vector<uint8_t>> finish_groups() override { return encoder_.finish_groups(); }

 private:
  static LzOptions options_for(int level) {
    LzOptions options;
    options.level = level;
    return options;
  }

  // The filter plans of a group's items; each depends on its item alone, so a second
  // thread plans the items after the middle byte of a group large enough to pay for it.
  static std::vector<std::vector<FilterBlock>> plan_items(const std::vector<std::pair<const uint8_t*, size_t>>& items) {
    std::vector<std::vector<FilterBlock>> plans(items.size());
    auto plan_range = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; i++) plans[i] = plan_filters(items[i].first, items[i].second);
    };
    size_t total = 0;
    for (const auto& item : items) total += item.second;
    size_t split = 0;
    for (size_t half = 0; split < items.size() && half < total / 2; split++) half += items[split].second;
    if (total < kSplitPlanning || split == 0 || split == items.size()) {
      plan_range(0, items.size());
      return plans;
    }
    std::thread second(plan_range, split, items.size());
    plan_range(0, split);
    second.join();
    return plans;
  }

  void flush_part(bool last, PackedSink& out) {
    packed_.clear();
    encode_part_with_filters(encoder_, part_.data(), part_.size(), item_offset_, last, filters_, filter_state_,
                             &packed_);
    item_offset_ += part_.size();
    part_.clear();
    if (!packed_.empty()) out.write(packed_.data(), packed_.size());
  }

  int level_;
  bool filters_;
  size_t part_size_;
  LzEncoder encoder_;
  FilterRecordState filter_state_;  // one per archive: solid items share definitions
  std::vector<uint8_t> part_;       // the part being collected
  uint64_t item_offset_ = 0;        // item offset of part_'s first byte
  std::vector<uint8_t> packed_;
};

}  // namespace

std::unique_ptr<ItemPacker> make_lz_packer(int level, bool filters, size_t part_size) {
  return std::make_unique<LzPacker>(level, filters, part_size);
}

}  // namespace qel::writer
