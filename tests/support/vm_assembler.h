// An assembler for filter byte code, used to write test programs.
//
//   VmAssembler a;
//   a.static_data({1, 2, 3});
//   a.label("loop");
//   a.op(VM_DEC, R(1));
//   a.op(VM_JNZ, L("loop"));
//   std::vector<uint8_t> code = a.assemble();  // checksum byte first
//
// Every operand encoding can be chosen: registers, immediates (a byte in byte mode, else a
// variable-length number of any of its five forms), memory through a register with or
// without a base, and memory at a base alone. Jump targets are labels or instruction
// indices, written in the shortest relative form that fits or, when asked, in any given
// form (the four relative forms or the absolute one).
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "unpack/filter_vm.h"

// The five encodings of a variable-length number.
enum class VarnumForm {
  shortest,
  nibble,    // 0..15, 6 bits
  byte,      // 16..255, 10 bits
  negative,  // 0xFFFFFF00..0xFFFFFFFF, 14 bits
  word,      // any 16-bit value, 18 bits
  dword,     // any value, 34 bits
};

// The encodings of a jump target: relative to the jumping instruction or absolute.
enum class JumpForm {
  shortest,     // relative when it fits, else absolute
  rel_small,    // 0..7 ahead
  rel_back,     // 1..8 back
  rel_forward,  // 8..127 ahead
  rel_far_back, // 9..128 back
  absolute,
};

// Encodes a variable-length number MSB first into bits (one 0/1 per element).
void append_varnum_bits(std::vector<int>& bits, uint32_t value, VarnumForm form = VarnumForm::shortest);

struct VmAsmOperand {
  enum Kind { none, reg, imm, mem_reg, mem_reg_base, mem_base, label, index };
  Kind kind = none;
  uint32_t value = 0;  // register number, immediate, base or instruction index
  uint32_t base = 0;   // mem_reg_base
  std::string name;    // label
  VarnumForm form = VarnumForm::shortest;
  JumpForm jump = JumpForm::shortest;
};

inline VmAsmOperand R(uint32_t n) { VmAsmOperand o; o.kind = VmAsmOperand::reg; o.value = n; return o; }
inline VmAsmOperand I(uint32_t v, VarnumForm form = VarnumForm::shortest) {
  VmAsmOperand o; o.kind = VmAsmOperand::imm; o.value = v; o.form = form; return o;
}
// [Rn], [Rn + base], [base]
inline VmAsmOperand M(uint32_t n) { VmAsmOperand o; o.kind = VmAsmOperand::mem_reg; o.value = n; return o; }
inline VmAsmOperand M(uint32_t n, uint32_t base, VarnumForm form = VarnumForm::shortest) {
  VmAsmOperand o; o.kind = VmAsmOperand::mem_reg_base; o.value = n; o.base = base; o.form = form; return o;
}
inline VmAsmOperand A(uint32_t base, VarnumForm form = VarnumForm::shortest) {
  VmAsmOperand o; o.kind = VmAsmOperand::mem_base; o.value = base; o.form = form; return o;
}
inline VmAsmOperand L(const std::string& name, JumpForm form = JumpForm::shortest) {
  VmAsmOperand o; o.kind = VmAsmOperand::label; o.name = name; o.jump = form; return o;
}
// A jump to instruction index k (may lie at or beyond the end).
inline VmAsmOperand T(uint32_t k, JumpForm form = JumpForm::shortest) {
  VmAsmOperand o; o.kind = VmAsmOperand::index; o.value = k; o.jump = form; return o;
}

class VmAssembler {
 public:
  void static_data(const std::vector<uint8_t>& bytes) { static_ = bytes; has_static_ = true; }
  void label(const std::string& name) { labels_[name] = static_cast<uint32_t>(instrs_.size()); }
  // Appends one instruction; returns its index.
  uint32_t op(uint32_t opcode, VmAsmOperand a = {}, VmAsmOperand b = {}, bool byte_mode = false);
  uint32_t opb(uint32_t opcode, VmAsmOperand a = {}, VmAsmOperand b = {}) { return op(opcode, a, b, true); }

  // The byte code, its first byte the XOR of the others.
  std::vector<uint8_t> assemble() const;
  // Instructions that prepare makes of assemble(): the ones written, one more when the
  // last byte is only partly used (its zero padding reads as a harmless MOV of an
  // immediate onto itself), and the final RET.
  uint32_t prepared_count() const;

 private:
  struct Instr {
    uint32_t opcode;
    bool byte_mode;
    VmAsmOperand a, b;
  };
  std::vector<int> bits() const;

  std::vector<Instr> instrs_;
  std::map<std::string, uint32_t> labels_;
  std::vector<uint8_t> static_;
  bool has_static_ = false;
};

// Packs bits (MSB first) into bytes, zero padded.
std::vector<uint8_t> pack_bits(const std::vector<int>& bits);
// Sets byte 0 to the XOR of the others.
void set_vm_checksum(std::vector<uint8_t>& code);
