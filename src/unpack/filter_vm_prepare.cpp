// Filter machine: preparation of byte code (decoding the instructions of a filter
// definition, or recognising a standard filter). It runs once per definition, apart from
// the interpreter, which runs the prepared instructions for every filtered block.
#include "unpack/filter_vm.h"

#include "extract/crc32.h"
#include "platform/runtime.h"

namespace {

// Preparation stops parsing this many bytes before the end of the reader's buffer: one
// instruction takes at most 84 bits (7 opcode bits, a byte-mode bit and two memory
// operands of 4 + 34 bits) and its last peek reads 3 bytes, so 16 bytes keep every read
// inside the buffer. Only code longer than 32,752 bytes is affected.
constexpr uint32_t kParseMargin = 16;

// Per opcode: operand count, whether a byte-mode bit follows, whether a single immediate
// operand is a jump target.
struct OpcodeInfo {
  uint8_t operands;
  bool has_byte_mode;
  bool jump;
};
constexpr OpcodeInfo kOpcodeInfo[kVmOpcodeCount] = {
    {2, true, false},   // MOV
    {2, true, false},   // CMP
    {2, true, false},   // ADD
    {2, true, false},   // SUB
    {1, false, true},   // JZ
    {1, false, true},   // JNZ
    {1, true, false},   // INC
    {1, true, false},   // DEC
    {1, false, true},   // JMP
    {2, true, false},   // XOR
    {2, true, false},   // AND
    {2, true, false},   // OR
    {2, true, false},   // TEST
    {1, false, true},   // JS
    {1, false, true},   // JNS
    {1, false, true},   // JB
    {1, false, true},   // JBE
    {1, false, true},   // JA
    {1, false, true},   // JAE
    {1, false, false},  // PUSH
    {1, false, false},  // POP
    {1, false, true},   // CALL
    {0, false, false},  // RET
    {1, true, false},   // NOT
    {2, true, false},   // SHL
    {2, true, false},   // SHR
    {2, true, false},   // SAR
    {1, true, false},   // NEG
    {0, false, false},  // PUSHA
    {0, false, false},  // POPA
    {0, false, false},  // PUSHF
    {0, false, false},  // POPF
    {2, false, false},  // MOVZX
    {2, false, false},  // MOVSX
    {2, true, false},   // XCHG
    {2, true, false},   // MUL
    {2, true, false},   // DIV
    {2, true, false},   // ADC
    {2, true, false},   // SBB
    {0, false, false},  // NOP
    {0, false, false},  // standard filter
};

// The standard filters' byte code: length and CRC-32 identify them.
struct StandardCode {
  uint32_t length;
  uint32_t crc;
  uint32_t number;
};
constexpr StandardCode kStandardCodes[] = {
    {53, 0xAD576887u, filter_e8},     {57, 0x3CD7E57Eu, filter_e8e9},
    {120, 0x3769893Fu, filter_itanium}, {29, 0x0E06077Du, filter_delta},
    {149, 0x1C2C5DC8u, filter_rgb},   {216, 0xBC85E701u, filter_audio},
    {40, 0x46B9C560u, filter_upcase},
};

VmInstr make_instr(uint32_t opcode) {
  VmInstr instr;
  instr.opcode = opcode;
  instr.byte_mode = false;
  instr.op1 = VmOperand{operand_none, 0, 0, nullptr};
  instr.op2 = VmOperand{operand_none, 0, 0, nullptr};
  return instr;
}

}  // namespace

uint32_t FilterVM::identify_standard(const uint8_t* code, uint32_t len) {
  uint32_t crc = ~crc32(0xFFFFFFFFu, code, len);
  for (const StandardCode& standard : kStandardCodes)
    if (standard.length == len && standard.crc == crc) return standard.number;
  return filter_none;
}

void FilterVM::decode_operand(VmOperand* operand, bool byte_mode) {
  uint32_t v = reader.peek16();
  if (v & 0x8000) {
    operand->kind = operand_register;
    operand->data = (v >> 12) & 7;
    operand->addr = &regs[operand->data];
    reader.skip_bits(4);
  } else if ((v & 0xC000) == 0) {
    operand->kind = operand_immediate;
    if (byte_mode) {
      operand->data = (v >> 6) & 0xFF;
      reader.skip_bits(10);
    } else {
      reader.skip_bits(2);
      operand->data = read_varnum(reader);
    }
  } else {
    operand->kind = operand_memory;
    if ((v & 0x2000) == 0) {
      operand->data = (v >> 10) & 7;
      operand->addr = &regs[operand->data];
      operand->base = 0;
      reader.skip_bits(6);
    } else {
      if ((v & 0x1000) == 0) {
        operand->data = (v >> 9) & 7;
        operand->addr = &regs[operand->data];
        reader.skip_bits(7);
      } else {
        operand->data = 0;  // base alone: the address is this zero field plus base
        reader.skip_bits(4);
      }
      operand->base = read_varnum(reader);
    }
  }
}

void FilterVM::prepare(const uint8_t* code, uint32_t len, FilterProgram* program) {
  uint32_t loaded = len < kVmMaxLoadedCode ? len : kVmMaxLoadedCode;
  if (loaded > 0) copy_bytes(reader.buffer, code, loaded);
  // Reads past the code see zeros rather than whatever an earlier program left.
  fill_bytes(reader.buffer + loaded, 0, BitReader::kBufferSize - loaded);
  reader.byte_pos = 0;
  reader.bit_pos = 0;

  program->code.clear();
  program->static_data.clear();
  program->code_count = 0;

  uint8_t x = 0;
  for (uint32_t i = 1; i < len; i++) x ^= code[i];
  reader.skip_bits(8);

  if (len > 0 && x == code[0]) {
    uint32_t parse_end = loaded;
    uint32_t standard = identify_standard(code, len);
    if (standard != filter_none) {
      VmInstr instr = make_instr(VM_STANDARD);
      instr.op1.data = standard;
      program->code.push(instr);
      program->code_count++;
      parse_end = 0;
    }
    if (parse_end > BitReader::kBufferSize - kParseMargin) parse_end = BitReader::kBufferSize - kParseMargin;
    uint32_t end = parse_end;
    auto below_end = [&]() { return static_cast<uint32_t>(reader.byte_pos) < end; };

    if (below_end()) {
      // Static data: a flag bit, then the byte count less one and the bytes.
      bool has_static = (reader.peek16() & 0x8000) != 0;
      reader.skip_bits(1);
      if (has_static) {
        uint32_t n = read_varnum(reader) + 1;
        for (uint32_t i = 0; i < n && below_end(); i++) {
          program->static_data.push(static_cast<uint8_t>(reader.peek16() >> 8));
          reader.skip_bits(8);
        }
      }
    }

    while (below_end()) {
      uint32_t v = reader.peek16();
      uint32_t opcode;
      if (v & 0x8000) {
        opcode = (v >> 10) - 24;  // six bits 32..63 give opcodes 8..39
        reader.skip_bits(6);
      } else {
        opcode = v >> 12;
        reader.skip_bits(4);
      }
      VmInstr instr = make_instr(opcode);
      const OpcodeInfo& info = kOpcodeInfo[opcode];
      if (info.has_byte_mode) {
        instr.byte_mode = (reader.peek16() & 0x8000) != 0;
        reader.skip_bits(1);
      }
      if (info.operands >= 1) decode_operand(&instr.op1, instr.byte_mode);
      if (info.operands == 2) decode_operand(&instr.op2, instr.byte_mode);
      if (info.operands == 1 && info.jump && instr.op1.kind == operand_immediate) {
        uint32_t d = instr.op1.data;
        if (d >= 256) {
          d -= 256;
        } else {
          int32_t r;
          if (d <= 7)
            r = static_cast<int32_t>(d);
          else if (d <= 15)
            r = static_cast<int32_t>(d) - 16;
          else if (d <= 135)
            r = static_cast<int32_t>(d) - 8;
          else
            r = static_cast<int32_t>(d) - 264;
          // A target before the first instruction wraps to a huge index, which ends the run.
          d = static_cast<uint32_t>(program->code_count) + static_cast<uint32_t>(r);
        }
        instr.op1.data = d;
      }
      program->code.push(instr);
      program->code_count++;
    }
  }

  program->code.push(make_instr(VM_RET));
  program->code_count++;

  // The array no longer moves: point the remaining operands at their own data fields.
  for (int32_t i = 0; i < program->code.size; i++) {
    VmInstr& instr = program->code[i];
    if (!instr.op1.addr) instr.op1.addr = &instr.op1.data;
    if (!instr.op2.addr) instr.op2.addr = &instr.op2.data;
  }
}
