#include "qel/filters/filter_detect.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>

#include "qel/filters/transforms.h"

namespace {

// Decisions are taken per segment of this size; neighbouring segments with the same
// decision are then joined into blocks as long as the filter accepts.
constexpr size_t kSegment = 0x10000;
constexpr size_t kSplitSegments = 4;
// Calls with a target inside the item, per megabyte, above which a segment is code.
// Machine code has thousands (x86-64 DLLs: mostly 5,000 to 15,000); other data a few
// dozen at most.
constexpr double kCodeDensity = 700;
// The jump translation pays only where in-range E9 jumps are at least as common as the
// calls: on x86-64 DLLs translating E8 alone packs smaller than E8 and E9 together.
constexpr double kJumpShare = 1.0;
// A delta or audio transform must leave at most this share of the raw entropy, and the
// raw bytes must carry at least this many bits per byte (text and sparse data compress
// better through matches than through differences).
constexpr double kEntropyGain = 0.75;
constexpr double kMinRawEntropy = 3.0;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Largest block of each kind; multiples of `unit` so that channels and rows stay aligned.
size_t max_block(FilterKind kind, size_t unit) {
  size_t limit = (kind == FilterKind::x86_e8 || kind == FilterKind::x86_e8e9 || kind == FilterKind::itanium)
                     ? kMaxInPlaceBlock
                     : kMaxDoubledBlock;
  if (unit > 1) limit = limit / unit * unit;
  return limit;
}

// Splits [start, start + length) into blocks of one kind.
void add_blocks(std::vector<FilterBlock>& out, FilterBlock model, size_t start, size_t length, size_t unit) {
  size_t limit = max_block(model.kind, unit);
  if (limit == 0) return;
  while (length > 0) {
    size_t n = std::min(length, limit);
    model.start = start;
    model.length = n;
    out.push_back(model);
    start += n;
    length -= n;
  }
}

double entropy_of_counts(const uint32_t* counts, size_t total) {
  if (total == 0) return 0;
  double h = 0;
  for (int i = 0; i < 256; i++) {
    if (!counts[i]) continue;
    double p = double(counts[i]) / double(total);
    h -= p * log2(p);
  }
  return h;
}

// Distances of the delta transforms that are tried, in the order they are tried.
constexpr uint32_t kChannels[] = {1, 2, 3, 4, 6, 8, 12, 16};
constexpr int kChannelCount = 8;

// Entropy of the bytes after the delta transform of each distance in kChannels (a byte
// before the data counts as 0). One pass fills all the histograms; even and odd positions
// count into separate tables, so that runs of one value do not wait on their own counts.
void delta_entropies(const uint8_t* data, size_t size, double* out) {
  static_assert(kChannels[kChannelCount - 1] == 16, "the head loop covers the longest distance");
  uint32_t counts[2][kChannelCount][256] = {};
  const size_t head = std::min<size_t>(size, 16);
  for (size_t i = 0; i < head; i++) {
    for (int k = 0; k < kChannelCount; k++) counts[0][k][uint8_t(data[i] - (i >= kChannels[k] ? data[i - kChannels[k]] : 0))]++;
  }
  auto count = [&](int t, const uint8_t* p) {
    counts[t][0][uint8_t(p[0] - p[-1])]++;
    counts[t][1][uint8_t(p[0] - p[-2])]++;
    counts[t][2][uint8_t(p[0] - p[-3])]++;
    counts[t][3][uint8_t(p[0] - p[-4])]++;
    counts[t][4][uint8_t(p[0] - p[-6])]++;
    counts[t][5][uint8_t(p[0] - p[-8])]++;
    counts[t][6][uint8_t(p[0] - p[-12])]++;
    counts[t][7][uint8_t(p[0] - p[-16])]++;
  };
  size_t i = head;
  for (; i + 2 <= size; i += 2) {
    count(0, data + i);
    count(1, data + i + 1);
  }
  if (i < size) count(0, data + i);
  for (int k = 0; k < kChannelCount; k++) {
    for (int v = 0; v < 256; v++) counts[0][k][v] += counts[1][k][v];
    out[k] = entropy_of_counts(counts[0][k], size);
  }
}

// The decision for one stretch of data outside any recognised structure.
struct Decision {
  bool filter = false;
  FilterBlock model;
  size_t unit = 1;
  bool same(const Decision& o) const {
    return filter == o.filter && (!filter || (model.kind == o.model.kind && model.channels == o.model.channels));
  }
};

Decision decide(const uint8_t* item, size_t item_size, size_t start, size_t length) {
  Decision d;
  const uint8_t* data = item + start;
  // Code: calls whose targets land inside the item.
  size_t e8 = 0, e9 = 0;
  for (size_t p = 0; p + 5 <= length; p++) {
    uint8_t b = data[p];
    if (b != 0xE8 && b != 0xE9) continue;
    int64_t target = int64_t(start + p + 5) + int32_t(le32(data + p + 1));
    if (target >= 0 && target < int64_t(item_size)) (b == 0xE8 ? e8 : e9)++;
  }
  double per_mb = double(1 << 20) / double(std::max<size_t>(length, 1));
  if (double(e8) * per_mb >= kCodeDensity) {
    d.filter = true;
    d.model.kind = double(e9) >= kJumpShare * double(e8) ? FilterKind::x86_e8e9 : FilterKind::x86_e8;
    return d;
  }

  // Records and samples: the delta (or audio) transform that leaves the least entropy.
  double raw = order0_entropy(data, length);
  if (raw < kMinRawEntropy || length < 64) return d;
  double entropies[kChannelCount];
  delta_entropies(data, length, entropies);
  double best = raw * kEntropyGain;
  for (int k = 0; k < kChannelCount; k++) {
    const uint32_t c = kChannels[k];
    const double h = entropies[k];
    if (h < best) {
      best = h;
      d.filter = true;
      d.model.kind = FilterKind::delta;
      d.model.channels = c;
      d.unit = c;
    }
  }
  if (d.filter && d.model.channels <= 8) {
    std::vector<uint8_t> audio = forward_audio(data, length, d.model.channels);
    if (order0_entropy(audio.data(), audio.size()) < best * 0.97) d.model.kind = FilterKind::audio;
  }
  return d;
}

// Content decisions over [start, end), joined into blocks. The segments' decisions do not
// depend on each other: from kSplitSegments on, a second thread takes the second half.
void plan_content(std::vector<FilterBlock>& out, const uint8_t* data, size_t size, size_t start, size_t end) {
  if (end <= start) return;
  const size_t count = (end - start + kSegment - 1) / kSegment;
  std::vector<Decision> decisions(count);
  auto decide_range = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; k++) {
      size_t s = start + k * kSegment;
      decisions[k] = decide(data, size, s, std::min(kSegment, end - s));
    }
  };
  if (count >= kSplitSegments) {
    std::thread second(decide_range, count / 2, count);
    decide_range(0, count / 2);
    second.join();
  } else {
    decide_range(0, count);
  }
  Decision run;
  size_t run_start = start;
  for (size_t k = 0; k < count; k++) {
    const size_t s = start + k * kSegment;
    const Decision& d = decisions[k];
    if (!d.same(run)) {
      if (run.filter) add_blocks(out, run.model, run_start, s - run_start, run.unit);
      run = d;
      run_start = s;
    }
  }
  if (run.filter) add_blocks(out, run.model, run_start, end - run_start, run.unit);
}

// PE or ELF: the machine field. 0 when the data is neither.
enum class Machine { none, x86, itanium };
Machine executable_machine(const uint8_t* data, size_t size) {
  if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
    uint32_t pe = le32(data + 0x3C);
    if (pe <= size - 6 && memcmp(data + pe, "PE\0\0", 4) == 0) {
      uint16_t m = le16(data + pe + 4);
      if (m == 0x14C || m == 0x8664) return Machine::x86;
      if (m == 0x200) return Machine::itanium;
    }
  }
  if (size >= 0x14 && memcmp(data, "\x7F" "ELF", 4) == 0 && data[5] == 1) {  // little-endian
    uint16_t m = le16(data + 0x12);
    if (m == 3 || m == 62) return Machine::x86;
    if (m == 50) return Machine::itanium;
  }
  return Machine::none;
}

// 24-bit and 32-bit uncompressed BMP: the pixel rows.
bool plan_bmp(std::vector<FilterBlock>& out, const uint8_t* data, size_t size, size_t* pixels_start, size_t* pixels_end) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t offset = le32(data + 10), header = le32(data + 14);
  if (header < 40) return false;
  int32_t width = int32_t(le32(data + 18)), height = int32_t(le32(data + 22));
  uint16_t bpp = le16(data + 28);
  uint32_t compression = le32(data + 30);
  if (width <= 0 || height == 0 || compression != 0 || (bpp != 24 && bpp != 32)) return false;
  uint64_t row = (uint64_t(width) * bpp + 31) / 32 * 4;
  uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
  if (offset >= size || row == 0) return false;
  uint64_t end = std::min<uint64_t>(size, offset + row * rows);
  FilterBlock model;
  size_t unit;
  if (bpp == 24) {
    model.kind = FilterKind::rgb;
    // The prediction needs the upper neighbour in the same channel: a row length that is
    // not a multiple of 3 (padded rows) is approximated by the pixel bytes alone.
    model.stride = uint32_t(row % 3 == 0 ? row : uint64_t(width) * 3);
    model.colour_start = 0;
    // Whole rows per block, each block starting at a pixel.
    unit = size_t(row % 3 == 0 ? row : row * 3);
    if (model.stride < 3 || unit > kMaxDoubledBlock) {
      unit = 3;
    }
  } else {
    model.kind = FilterKind::delta;
    model.channels = 4;
    unit = 4;
  }
  add_blocks(out, model, offset, size_t(end - offset), unit);
  *pixels_start = offset;
  *pixels_end = size_t(end);
  return true;
}

// PCM WAV: the data chunk.
bool plan_wav(std::vector<FilterBlock>& out, const uint8_t* data, size_t size, size_t* sound_start, size_t* sound_end) {
  if (size < 44 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return false;
  uint32_t frame = 0;
  size_t p = 12;
  while (p + 8 <= size) {
    uint32_t chunk = le32(data + p + 4);
    const uint8_t* body = data + p + 8;
    if (memcmp(data + p, "fmt ", 4) == 0 && chunk >= 16 && p + 8 + 16 <= size) {
      uint16_t format = le16(body), channels = le16(body + 2), bits = le16(body + 14);
      if ((format == 1 || format == 0xFFFE) && channels > 0 && (bits == 8 || bits == 16 || bits == 24))
        frame = uint32_t(channels) * (bits / 8);
    } else if (memcmp(data + p, "data", 4) == 0) {
      if (frame == 0 || frame > 32) return false;
      size_t start = p + 8, end = std::min<size_t>(size, start + chunk);
      FilterBlock model;
      model.kind = FilterKind::audio;
      model.channels = frame;
      add_blocks(out, model, start, end - start, frame);
      *sound_start = start;
      *sound_end = end;
      return true;
    }
    p += 8 + size_t(chunk) + (chunk & 1);
  }
  return false;
}

}  // namespace

double x86_call_density(const uint8_t* data, size_t size, bool e9) {
  size_t hits = 0;
  for (size_t p = 0; p + 5 <= size; p++) {
    if (data[p] != 0xE8 && !(e9 && data[p] == 0xE9)) continue;
    int64_t target = int64_t(p + 5) + int32_t(le32(data + p + 1));
    if (target >= 0 && target < int64_t(size)) hits++;
  }
  return double(hits) * double(1 << 20) / double(std::max<size_t>(size, 1));
}

double order0_entropy(const uint8_t* data, size_t size) {
  uint32_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  return entropy_of_counts(counts, size);
}

std::vector<FilterBlock> plan_filters(const uint8_t* data, size_t size) {
  std::vector<FilterBlock> out;
  if (size < 16) return out;

  switch (executable_machine(data, size)) {
    case Machine::itanium: {
      FilterBlock model;
      model.kind = FilterKind::itanium;
      add_blocks(out, model, 0, size, 16);
      return out;
    }
    case Machine::x86:
      // Code sections pass the content test, resources and data mostly do not.
      plan_content(out, data, size, 0, size);
      return out;
    default:
      break;
  }

  size_t inner_start = 0, inner_end = 0;
  std::vector<FilterBlock> inner;
  if (plan_bmp(inner, data, size, &inner_start, &inner_end) || plan_wav(inner, data, size, &inner_start, &inner_end)) {
    plan_content(out, data, size, 0, inner_start);
    out.insert(out.end(), inner.begin(), inner.end());
    plan_content(out, data, size, inner_end, size);
    return out;
  }
  plan_content(out, data, size, 0, size);
  return out;
}
