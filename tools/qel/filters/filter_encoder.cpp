#include "qel/filters/filter_encoder.h"

#include <string.h>

#include <algorithm>

#include "qel/filters/standard_code.h"
#include "qel/filters/transforms.h"
#include "qel/lz/bit_writer.h"
#include "qel/lz/block_coder.h"
#include "unpack/filter_vm.h"

namespace {

// Absolute call targets of the x86 filters lie in [0, 16 MiB) of the item.
constexpr uint32_t kX86AbsoluteRange = 0x1000000;

void put_varnum(lz::BitWriter& w, uint32_t v) {
  if (v < 16) {
    w.put(0, 2), w.put(v, 4);
  } else if (v < 256) {
    w.put(1, 2), w.put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    w.put(1, 2), w.put(0, 4), w.put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.put(2, 2), w.put(v, 16);
  } else {
    w.put(3, 2), w.put(v, 32);
  }
}

uint32_t standard_number(FilterKind kind) {
  switch (kind) {
    case FilterKind::x86_e8: return filter_e8;
    case FilterKind::x86_e8e9: return filter_e8e9;
    case FilterKind::itanium: return filter_itanium;
    case FilterKind::delta: return filter_delta;
    case FilterKind::rgb: return filter_rgb;
    default: return filter_audio;
  }
}

// Runs the decoder's standard filter over a transformed block, as the filter queue would,
// and tells whether it gives the original back.
bool decodes_back(uint32_t number, const std::vector<uint8_t>& stored, const uint8_t* original, size_t n,
                  const uint32_t regs[8]) {
  static thread_local std::vector<uint8_t> memory;
  memory.assign(kVmMemorySize + kVmSpareBytes, 0);
  memcpy(memory.data(), stored.data(), n);
  uint32_t size = uint32_t(n), pos = 0;
  memcpy(&memory[kVmOutputSizeAddr], &size, 4);
  memcpy(&memory[kVmOutputPosAddr], &pos, 4);
  run_standard_filter(number, memory.data(), regs);
  memcpy(&pos, &memory[kVmOutputPosAddr], 4);
  memcpy(&size, &memory[kVmOutputSizeAddr], 4);
  pos &= kVmMemoryMask;
  size &= kVmMemoryMask;
  return size == n && pos + size < kVmMemorySize && memcmp(&memory[pos], original, n) == 0;
}

}  // namespace

void FilterRecordState::reset() {
  defs_.clear();
  lengths_.clear();
  last_ = 0;
}

std::vector<uint8_t> FilterRecordState::record(uint32_t number, uint32_t length,
                                               const std::vector<std::pair<int, uint32_t>>& regs) {
  std::vector<uint8_t> body;
  lz::BitWriter w(&body);
  uint8_t flags = 0;
  auto found = std::find(defs_.begin(), defs_.end(), number);
  const bool is_new = found == defs_.end();
  const uint32_t index = uint32_t(is_new ? defs_.size() : size_t(found - defs_.begin()));

  // Filter number (as index + 1: 0 would reset every filter), unless it is the last one.
  if (is_new || index != last_) {
    flags |= 0x80;
    put_varnum(w, index + 1);
  }
  put_varnum(w, 0);  // the block starts where the record stands
  // A new definition always states its length: what the decoder assumes without one is
  // its own choice.
  if (is_new || lengths_[index] != length) {
    flags |= 0x20;
    put_varnum(w, length);
  }
  if (!regs.empty()) {
    flags |= 0x10;
    uint32_t mask = 0;
    for (const auto& r : regs) mask |= 1u << r.first;
    w.put(mask, 7);
    for (int k = 0; k < 7; k++)
      for (const auto& r : regs)
        if (r.first == k) put_varnum(w, r.second);
  }
  if (is_new) {
    const std::vector<uint8_t>& code = standard_filter_code(number);
    put_varnum(w, uint32_t(code.size()));
    for (uint8_t b : code) w.put(b, 8);
    defs_.push_back(number);
    lengths_.push_back(length);
  }
  w.finish();
  lengths_[index] = length;
  last_ = index;
  return lz::encode_filter_record(flags, body);
}

std::vector<LzFilterRecord> apply_filters_in_place(uint8_t* data, size_t size, uint64_t item_offset,
                                                   const std::vector<FilterBlock>& plan, FilterRecordState& state) {
  std::vector<LzFilterRecord> records;
  for (const FilterBlock& b : plan) {
    if (b.length == 0 || b.start + b.length > size) continue;
    const uint8_t* original = data + b.start;
    const size_t n = b.length;
    // Every standard filter used here keeps the size, so the item offset of the block is
    // what the decoder has written before it: its R6 (the low 32 bits).
    const uint32_t offset = uint32_t(item_offset + b.start);
    uint32_t regs[8] = {0, 0, 0, kVmGlobalAddr, uint32_t(n), 0, offset, kVmMemorySize};
    std::vector<std::pair<int, uint32_t>> record_regs;
    std::vector<uint8_t> stored;
    bool ok = true;
    switch (b.kind) {
      case FilterKind::x86_e8:
      case FilterKind::x86_e8e9:
        // Only call targets inside the item's first 16 MiB can be stored as absolute
        // addresses (the decoder subtracts the offset from stored values below 16 MiB).
        // From an offset of 16 MiB on (up to the 4 GiB wrap of R6) hardly any call reaches
        // back that far, and the block would cost its record for nothing.
        ok = offset < kX86AbsoluteRange && n < kMaxInPlaceBlock + 1 &&
             forward_x86(original, n, offset, b.kind == FilterKind::x86_e8e9, stored);
        break;
      case FilterKind::itanium:
        ok = n < kMaxInPlaceBlock + 1;
        if (ok) stored = forward_itanium(original, n, offset);
        break;
      case FilterKind::delta:
        ok = n <= kMaxDoubledBlock && b.channels > 0;
        if (ok) stored = forward_delta(original, n, b.channels);
        regs[0] = b.channels;
        record_regs = {{0, b.channels}};
        break;
      case FilterKind::rgb:
        ok = n <= kMaxDoubledBlock && b.stride >= 3 && b.stride % 3 == 0 && b.colour_start < 3;
        if (ok) stored = forward_rgb(original, n, b.stride, b.colour_start);
        regs[0] = b.stride + 3;
        regs[1] = b.colour_start;
        record_regs = {{0, b.stride + 3}, {1, b.colour_start}};
        break;
      case FilterKind::audio:
        ok = n <= kMaxDoubledBlock && b.channels > 0;
        if (ok) stored = forward_audio(original, n, b.channels);
        regs[0] = b.channels;
        record_regs = {{0, b.channels}};
        break;
    }
    const uint32_t number = standard_number(b.kind);
    if (!ok || stored.size() != n || !decodes_back(number, stored, original, n, regs)) continue;
    std::copy(stored.begin(), stored.end(), data + b.start);
    records.push_back(LzFilterRecord{item_offset + b.start, state.record(number, uint32_t(n), record_regs)});
  }
  return records;
}

FilteredItem apply_filters(const uint8_t* data, size_t size, const std::vector<FilterBlock>& plan,
                           FilterRecordState& state) {
  FilteredItem item;
  item.data.assign(data, data + size);
  item.records = apply_filters_in_place(item.data.data(), size, 0, plan, state);
  return item;
}

std::vector<uint8_t> encode_item_with_filters(LzEncoder& encoder, const uint8_t* data, size_t size, bool solid,
                                              bool filters_enabled, FilterRecordState& state) {
  if (!solid) state.reset();
  if (!filters_enabled) return encoder.encode_item(data, size);
  FilteredItem item = apply_filters(data, size, plan_filters(data, size), state);
  return encoder.encode_item(item.data.data(), item.data.size(), item.records);
}

void encode_part_with_filters(LzEncoder& encoder, uint8_t* data, size_t size, uint64_t item_offset, bool last,
                              bool filters_enabled, FilterRecordState& state, std::vector<uint8_t>* out) {
  std::vector<LzFilterRecord> records;
  if (filters_enabled) records = apply_filters_in_place(data, size, item_offset, plan_filters(data, size), state);
  encoder.encode_part(data, size, records, last, out);
}

bool filters_default_for_level(int level) { return level >= 2; }

bool parse_filter_switch(const char* arg, bool* enabled) {
  if (strcmp(arg, "-mf") == 0) {
    *enabled = true;
    return true;
  }
  if (strcmp(arg, "-mf-") == 0) {
    *enabled = false;
    return true;
  }
  return false;
}
