// CRC-32: the table, the bytewise definition, slicing by sixteen, and the choice of path.
#include "extract/crc32.h"

#include "extract/crc32_tables.h"

// crc_tables[0] is the table of the definition; crc_tables[k][i] is the CRC (from 0) of the
// byte i followed by k zero bytes, so that the bytes of one step can be looked up
// independently and their contributions XORed. Entry [0][1] is 0x77073096 once built, never
// 0: it marks the set as built.
uint32_t crc_tables[kCrcTableCount][256];

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// 0: not examined yet, 1: no carry-less multiplication, 2: available.
int clmul_state;

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void ensure_tables() {
  if (crc_tables[0][1] == 0) build_crc_table();
}

}  // namespace

void build_crc_table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    crc_tables[0][i] = c;
  }
  // One more zero byte after the byte i: one more table step with a zero data byte.
  for (int k = 1; k < kCrcTableCount; k++)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = crc_tables[k - 1][i];
      crc_tables[k][i] = crc_tables[0][c & 0xFF] ^ (c >> 8);
    }
}

uint32_t crc32_bytewise(uint32_t crc, const void* data, size_t length) {
  ensure_tables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; i++) crc = crc_tables[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_slicing(uint32_t crc, const void* data, size_t length) {
  ensure_tables();
  const uint32_t(&t)[kCrcTableCount][256] = crc_tables;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Single bytes up to the next 8-byte boundary, so that the main loop reads whole words.
  while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    length--;
  }
  // Sixteen bytes per step: the first word carries the running CRC; byte j of the step is
  // followed by 15 - j further bytes of the step, hence table 15 - j. All sixteen look-ups
  // are independent, so only the final XOR chain is serial.
  while (length >= 16) {
    uint32_t w0 = load_le32(p) ^ crc;
    uint32_t w1 = load_le32(p + 4);
    uint32_t w2 = load_le32(p + 8);
    uint32_t w3 = load_le32(p + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
          t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
          t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^
          t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    length -= 16;
  }
  // At most one step of eight.
  if (length >= 8) {
    uint32_t w0 = load_le32(p) ^ crc;
    uint32_t w1 = load_le32(p + 4);
    crc = t[7][w0 & 0xFF] ^ t[6][(w0 >> 8) & 0xFF] ^ t[5][(w0 >> 16) & 0xFF] ^ t[4][w0 >> 24] ^
          t[3][w1 & 0xFF] ^ t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
    p += 8;
    length -= 8;
  }
  while (length > 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    length--;
  }
  return crc;
}

bool crc32_clmul_supported() {
  if (clmul_state == 0) clmul_state = crc_cpu_has_clmul() ? 2 : 1;
  return clmul_state == 2;
}

uint32_t crc32_clmul(uint32_t crc, const void* data, size_t length) {
  ensure_tables();
  if (length < kCrcFoldMinLength) return crc32_slicing(crc, data, length);
  return crc_fold_clmul(crc, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32(uint32_t crc, const void* data, size_t length) {
  if (crc32_clmul_supported()) return crc32_clmul(crc, data, length);
  return crc32_slicing(crc, data, length);
}

void reset_crc_for_tests() {
  for (auto& table : crc_tables)
    for (uint32_t& entry : table) entry = 0;
  clmul_state = 0;
}
