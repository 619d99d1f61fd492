/*
 * Turns a list of instructions into filter byte code. bits() writes a placeholder checksum byte,
 * an optional static-data block, then each instruction's opcode, byte-mode flag and operands as a
 * stream of single bits. assemble() packs that stream MSB first and XORs the checksum in. Label
 * names are resolved to instruction indices only when bits() runs, so a label may be used before
 * label() defines it. Jump operands become immediates, relative to the jumping instruction or
 * absolute, and are written as variable-length numbers.
 */
#include "support/vm_assembler.h"

#include <stdexcept>

namespace {

// Appends the low count bits of value, top bit first, one int per bit. A count of 0 appends
// nothing.
void put(std::vector<int>& bits, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; i--) bits.push_back((value >> i) & 1);
}

// The listed opcodes are written without the byte-mode bit. Every other opcode carries one.
bool has_byte_mode(uint32_t opcode) {
  switch (opcode) {
    case VM_JZ: case VM_JNZ: case VM_JMP: case VM_JS: case VM_JNS: case VM_JB: case VM_JBE:
    case VM_JA: case VM_JAE: case VM_PUSH: case VM_POP: case VM_CALL: case VM_RET:
    case VM_PUSHA: case VM_POPA: case VM_PUSHF: case VM_POPF: case VM_MOVZX: case VM_MOVSX:
    case VM_NOP:
      return false;
    default:
      return true;
  }
}

// Opcodes not listed take two operands.
int operand_count(uint32_t opcode) {
  switch (opcode) {
    case VM_RET: case VM_PUSHA: case VM_POPA: case VM_PUSHF: case VM_POPF: case VM_NOP:
      return 0;
    case VM_JZ: case VM_JNZ: case VM_INC: case VM_DEC: case VM_JMP: case VM_JS: case VM_JNS:
    case VM_JB: case VM_JBE: case VM_JA: case VM_JAE: case VM_PUSH: case VM_POP: case VM_CALL:
    case VM_NOT: case VM_NEG:
      return 1;
    default:
      return 2;
  }
}

// Only these opcodes accept label or index operands, VM_CALL included.
bool is_jump(uint32_t opcode) {
  switch (opcode) {
    case VM_JZ: case VM_JNZ: case VM_JMP: case VM_JS: case VM_JNS: case VM_JB: case VM_JBE:
    case VM_JA: case VM_JAE: case VM_CALL:
      return true;
    default:
      return false;
  }
}

// The immediate that makes instruction k jump to target.
uint32_t jump_immediate(uint32_t k, uint32_t target, JumpForm form) {
  // r is the signed distance from instruction k. For example, k = 10 and target = 3 give r = -7.
  int64_t r = int64_t(target) - int64_t(k);
  auto fits = [&](JumpForm f) {
    switch (f) {
      case JumpForm::rel_small: return r >= 0 && r <= 7;
      case JumpForm::rel_back: return r >= -8 && r <= -1;
      case JumpForm::rel_forward: return r >= 8 && r <= 127;
      case JumpForm::rel_far_back: return r >= -128 && r <= -9;
      default: return true;
    }
  };
  // shortest tries the four relative ranges in order and falls back to absolute. For r = -7,
  // rel_small fails and rel_back fits, giving -7 + 16 = 9.
  if (form == JumpForm::shortest) {
    for (JumpForm f : {JumpForm::rel_small, JumpForm::rel_back, JumpForm::rel_forward, JumpForm::rel_far_back})
      if (fits(f)) return jump_immediate(k, target, f);
    form = JumpForm::absolute;
  }
  // An explicitly chosen form whose range excludes r throws instead of being widened.
  if (!fits(form)) throw std::invalid_argument("jump target out of range for its form");
  switch (form) {
    // Each form maps to its own immediate range: rel_small 0..7, rel_back 8..15, rel_forward
    // 16..135, rel_far_back 136..255, and absolute 256 and up.
    case JumpForm::rel_small: return uint32_t(r);
    case JumpForm::rel_back: return uint32_t(r + 16);
    case JumpForm::rel_forward: return uint32_t(r + 8);
    case JumpForm::rel_far_back: return uint32_t(r + 264);
    default: return target + 256;
  }
}

}  // namespace

void append_varnum_bits(std::vector<int>& bits, uint32_t value, VarnumForm form) {
  if (form == VarnumForm::shortest) {
    // 0xFFFFFF00 and above choose the negative form, since they fit neither byte nor word. For
    // example, 0xFFFFFFFE becomes 01, then 0000, then 0xFE.
    if (value < 16) form = VarnumForm::nibble;
    else if (value < 256) form = VarnumForm::byte;
    else if (value >= 0xFFFFFF00u) form = VarnumForm::negative;
    else if (value < 0x10000) form = VarnumForm::word;
    else form = VarnumForm::dword;
  }
  switch (form) {
    case VarnumForm::nibble:
      if (value >= 16) throw std::invalid_argument("varnum nibble");
      put(bits, 0, 2), put(bits, value, 4);
      break;
    // The byte and negative forms share the prefix 01. Byte refuses values below 16, so its first
    // four bits are never all zero, and four zero bits mark the negative form.
    case VarnumForm::byte:
      if (value < 16 || value > 255) throw std::invalid_argument("varnum byte");
      put(bits, 1, 2), put(bits, value, 8);
      break;
    case VarnumForm::negative:
      if (value < 0xFFFFFF00u) throw std::invalid_argument("varnum negative");
      put(bits, 1, 2), put(bits, 0, 4), put(bits, value & 0xFF, 8);
      break;
    case VarnumForm::word:
      if (value > 0xFFFF) throw std::invalid_argument("varnum word");
      put(bits, 2, 2), put(bits, value, 16);
      break;
    // The dword form (and anything unmatched) takes any value, so it needs no check.
    default:
      put(bits, 3, 2), put(bits, value, 32);
      break;
  }
}

// Only the opcode is checked here. Operands, labels and jump ranges are checked when bits() runs.
uint32_t VmAssembler::op(uint32_t opcode, VmAsmOperand a, VmAsmOperand b, bool byte_mode) {
  if (opcode >= VM_STANDARD) throw std::invalid_argument("opcode");
  instrs_.push_back(Instr{opcode, byte_mode, a, b});
  return static_cast<uint32_t>(instrs_.size() - 1);
}

std::vector<int> VmAssembler::bits() const {
  std::vector<int> out;
  put(out, 0, 8);  // checksum byte, filled in by assemble
  // The static flag is 1 only for non-empty data, whose size is stored minus one. An empty
  // static_data() call therefore encodes like none.
  if (has_static_ && !static_.empty()) {
    out.push_back(1);
    append_varnum_bits(out, static_cast<uint32_t>(static_.size() - 1));
    for (uint8_t byte : static_) put(out, byte, 8);
  } else {
    out.push_back(0);
  }
  for (size_t k = 0; k < instrs_.size(); k++) {
    const Instr& in = instrs_[k];
    // Opcodes 0..7 take four bits. Others take six bits as opcode + 24, so opcode 8 becomes
    // 100000, whose leading 1 tells it apart from the four-bit form 0xxx.
    if (in.opcode < 8)
      put(out, in.opcode, 4);
    else
      put(out, in.opcode + 24, 6);
    // byte_mode is forced off for opcodes without the bit, so their immediates stay
    // variable-length even under opb.
    bool byte_mode = has_byte_mode(in.opcode) && in.byte_mode;
    if (has_byte_mode(in.opcode)) out.push_back(byte_mode ? 1 : 0);
    int count = operand_count(in.opcode);
    for (int n = 0; n < count; n++) {
      VmAsmOperand o = n == 0 ? in.a : in.b;
      // Only the local copy o is rewritten into an immediate, so the stored instruction keeps its
      // label and bits() can run again.
      if (o.kind == VmAsmOperand::label || o.kind == VmAsmOperand::index) {
        uint32_t target = o.value;
        if (o.kind == VmAsmOperand::label) {
          auto it = labels_.find(o.name);
          if (it == labels_.end()) throw std::invalid_argument("unknown label " + o.name);
          target = it->second;
        }
        if (!is_jump(in.opcode)) throw std::invalid_argument("jump target on a non-jump");
        o.kind = VmAsmOperand::imm;
        o.value = jump_immediate(static_cast<uint32_t>(k), target, o.jump);
        o.form = VarnumForm::shortest;
      }
      switch (o.kind) {
        case VmAsmOperand::reg:
          // Operand prefixes are: 1 for a register, 00 for an immediate, then 01 plus 0 for [Rn],
          // 01 plus 10 for [Rn + base], and 01 plus 11 for [base].
          out.push_back(1), put(out, o.value, 3);
          break;
        case VmAsmOperand::imm:
          put(out, 0, 2);
          // In byte mode an immediate is a plain eight bits and o.form is ignored.
          if (byte_mode)
            put(out, o.value, 8);
          else
            append_varnum_bits(out, o.value, o.form);
          break;
        case VmAsmOperand::mem_reg:
          put(out, 1, 2), out.push_back(0), put(out, o.value, 3);
          break;
        case VmAsmOperand::mem_reg_base:
          put(out, 1, 2), put(out, 2, 2), put(out, o.value, 3);
          append_varnum_bits(out, o.base, o.form);
          break;
        case VmAsmOperand::mem_base:
          put(out, 1, 2), put(out, 3, 2);
          append_varnum_bits(out, o.value, o.form);
          break;
        default:
          // This is reached when an opcode needs more operands than were passed.
          throw std::invalid_argument("missing operand");
      }
    }
  }
  return out;
}

std::vector<uint8_t> pack_bits(const std::vector<int>& bits) {
  // Rounds up to whole bytes. Bits past the end stay zero, which is the padding prepared_count
  // accounts for.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i]) bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
  return bytes;
}

void set_vm_checksum(std::vector<uint8_t>& code) {
  uint8_t x = 0;
  // Starts at byte 1, so byte 0's previous content does not enter the XOR.
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
}

std::vector<uint8_t> VmAssembler::assemble() const {
  std::vector<uint8_t> code = pack_bits(bits());
  set_vm_checksum(code);
  return code;
}

uint32_t VmAssembler::prepared_count() const {
  // bits() is rebuilt here, so an unknown label or a bad jump throws from this call too.
  bool padded = bits().size() % 8 != 0;
  return static_cast<uint32_t>(instrs_.size()) + (padded ? 1 : 0) + 1;
}
