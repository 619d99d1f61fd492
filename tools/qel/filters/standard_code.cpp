#include "qel/filters/standard_code.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include "extract/crc32.h"
#include "unpack/filter_vm.h"

namespace {

struct Target {
  uint32_t length;
  uint32_t crc;
};

// By filter number 1..7: the length and CRC-32 the decoder looks for.
constexpr Target kTargets[8] = {
    {0, 0},
    {53, 0xAD576887u},   // E8
    {57, 0x3CD7E57Eu},   // E8E9
    {120, 0x3769893Fu},  // Itanium
    {149, 0x1C2C5DC8u},  // RGB
    {216, 0xBC85E701u},  // audio
    {29, 0x0E06077Du},   // delta
    {40, 0x46B9C560u},   // upcase
};

// The last kFreeBytes bytes are the unknowns: 48 bits for 32 equations.
constexpr size_t kFreeBytes = 6;
constexpr size_t kUnknowns = kFreeBytes * 8;

uint32_t full_crc(const std::vector<uint8_t>& code) { return ~crc32(0xFFFFFFFFu, code.data(), code.size()); }

// Code with the free bytes set from bits of u and the checksum byte in front.
std::vector<uint8_t> with_free_bits(size_t length, uint64_t u) {
  std::vector<uint8_t> code(length, 0);
  for (size_t i = 0; i < kFreeBytes; i++) code[length - kFreeBytes + i] = uint8_t(u >> (8 * i));
  uint8_t x = 0;
  for (size_t i = 1; i < length; i++) x ^= code[i];
  code[0] = x;
  return code;
}

// CRC-32 and the checksum byte are both affine in the free bits over GF(2), so the CRC of
// the code is base XOR (sum of column j for every set bit j); solve for the target.
std::vector<uint8_t> solve(const Target& target) {
  const size_t length = target.length;
  uint32_t base = full_crc(with_free_bits(length, 0));
  std::array<uint32_t, kUnknowns> column{};
  for (size_t j = 0; j < kUnknowns; j++) column[j] = full_crc(with_free_bits(length, uint64_t(1) << j)) ^ base;

  // Gaussian elimination on the 32 x 48 system; rows are CRC bits, each row a bit mask
  // of unknowns plus the right-hand side.
  struct Row {
    uint64_t mask;
    int rhs;
  };
  std::array<Row, 32> rows{};
  uint32_t want = target.crc ^ base;
  for (int r = 0; r < 32; r++) {
    uint64_t mask = 0;
    for (size_t j = 0; j < kUnknowns; j++)
      if ((column[j] >> r) & 1) mask |= uint64_t(1) << j;
    rows[r] = Row{mask, int((want >> r) & 1)};
  }
  std::array<int, 32> pivot_of_row{};
  int rank = 0;
  for (size_t j = 0; j < kUnknowns && rank < 32; j++) {
    int found = -1;
    for (int r = rank; r < 32; r++)
      if ((rows[r].mask >> j) & 1) {
        found = r;
        break;
      }
    if (found < 0) continue;
    std::swap(rows[rank], rows[found]);
    for (int r = 0; r < 32; r++)
      if (r != rank && ((rows[r].mask >> j) & 1)) {
        rows[r].mask ^= rows[rank].mask;
        rows[r].rhs ^= rows[rank].rhs;
      }
    pivot_of_row[rank] = int(j);
    rank++;
  }
  for (int r = rank; r < 32; r++)
    if (rows[r].rhs) throw std::logic_error("no free bytes hit the standard filter CRC");
  uint64_t u = 0;  // free unknowns stay 0
  for (int r = 0; r < rank; r++)
    if (rows[r].rhs) u |= uint64_t(1) << pivot_of_row[r];

  std::vector<uint8_t> code = with_free_bits(length, u);
  if (full_crc(code) != target.crc) throw std::logic_error("standard filter CRC not reached");
  return code;
}

}  // namespace

const std::vector<uint8_t>& standard_filter_code(uint32_t number) {
  if (number < filter_e8 || number > filter_upcase) throw std::invalid_argument("standard filter number");
  static std::array<std::vector<uint8_t>, 8> codes;
  static std::once_flag once[8];
  std::call_once(once[number], [number] { codes[number] = solve(kTargets[number]); });
  return codes[number];
}
