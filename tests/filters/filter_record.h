// Builds filter record bodies field by field, in the order the decoder reads them, and
// the whole record (flags byte, length code, body) as it appears after symbol 257.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/vm_assembler.h"

struct FilterRecord {
  uint32_t flags = 0;
  std::vector<int> bits;

  // 0 resets every filter; n > 0 names filter n - 1.
  FilterRecord& number(uint32_t n) { flags |= 0x80; append_varnum_bits(bits, n); return *this; }
  // far adds 258 to the offset on the decoder's side.
  FilterRecord& offset(uint32_t k, bool far = false) {
    if (far) flags |= 0x40;
    append_varnum_bits(bits, k);
    return *this;
  }
  FilterRecord& length(uint32_t n) { flags |= 0x20; append_varnum_bits(bits, n); return *this; }
  // Register values by register number (0..6).
  FilterRecord& registers(const std::vector<std::pair<int, uint32_t>>& values) {
    flags |= 0x10;
    uint32_t mask = 0;
    for (auto& v : values) mask |= 1u << v.first;
    for (int i = 6; i >= 0; i--) bits.push_back((mask >> i) & 1);
    for (int r = 0; r < 7; r++)
      for (auto& v : values)
        if (v.first == r) append_varnum_bits(bits, v.second);
    return *this;
  }
  // The byte code of a new definition.
  FilterRecord& code(const std::vector<uint8_t>& bytes) {
    append_varnum_bits(bits, uint32_t(bytes.size()));
    for (uint8_t b : bytes)
      for (int i = 7; i >= 0; i--) bits.push_back((b >> i) & 1);
    return *this;
  }
  FilterRecord& globals(const std::vector<uint8_t>& bytes) {
    flags |= 0x08;
    append_varnum_bits(bits, uint32_t(bytes.size()));
    for (uint8_t b : bytes)
      for (int i = 7; i >= 0; i--) bits.push_back((b >> i) & 1);
    return *this;
  }

  std::vector<uint8_t> body() const { return pack_bits(bits); }

  // Flags with the length code, the extra length bytes, then the body: the bytes that
  // follow symbol 257 in an LZ stream.
  std::vector<uint8_t> whole() const {
    std::vector<uint8_t> b = body();
    std::vector<uint8_t> out;
    uint32_t n = uint32_t(b.size());
    if (n >= 1 && n <= 6) {
      out.push_back(uint8_t(flags | (n - 1)));
    } else if (n >= 7 && n <= 7 + 255) {
      out.push_back(uint8_t(flags | 6));
      out.push_back(uint8_t(n - 7));
    } else {
      out.push_back(uint8_t(flags | 7));
      out.push_back(uint8_t(n >> 8));
      out.push_back(uint8_t(n));
    }
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

// A program that counts down `loops` times (two steps each) and then returns one byte, its
// run count (the low byte of the global at 0x2C), in place of its block.
inline std::vector<uint8_t> counting_program(uint32_t loops) {
  VmAssembler a;
  a.op(VM_MOV, R(0), I(loops));
  a.label("loop");
  a.op(VM_DEC, R(0));
  a.op(VM_JNZ, L("loop"));
  a.op(VM_MOV, A(kVmOutputSizeAddr), I(1));
  a.opb(VM_MOV, A(0), A(kVmGlobalAddr + 0x2C));
  return a.assemble();
}
