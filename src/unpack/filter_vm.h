// The filter machine: prepares filter byte code into an instruction array and runs it over
// a block of unpacked data held in the machine's own 256 KiB memory.
//
// Memory map (every address the machine forms is masked with kVmMemoryMask):
//   0x00000-0x3BFFF  work area: the block to filter is copied to offset 0, output goes here
//   0x3C000-0x3DFFF  global area: the program's global data (64 fixed bytes, then extra
//                    data), followed by its static data
//   up to 0x3FFFF    stack, growing down from R7 = 0x40000
// Four spare bytes follow the 256 KiB so that a 32-bit access at the last addresses stays
// inside the allocation.
//
// Seven programs are recognised by length and CRC-32 and run natively (standard_filters.cpp);
// every other program is interpreted with a budget of kVmStepBudget counted steps per run.
// A caller may grant a run fewer steps (the filter queue bounds the work of a whole item);
// native filters count their work in the same steps, so that one figure measures every
// run.
#pragma once

#include <stdint.h>

#include "platform/grow_array.h"
#include "unpack/bit_reader.h"

constexpr uint32_t kVmMemorySize = 0x40000;
constexpr uint32_t kVmMemoryMask = 0x3FFFF;
constexpr uint32_t kVmSpareBytes = 4;
// Blocks of this length or more do not fit below the global area.
constexpr uint32_t kVmWorkAreaSize = 0x3C000;
constexpr uint32_t kVmGlobalAddr = 0x3C000;
constexpr uint32_t kVmGlobalAreaSize = 0x2000;
// Globals a program sets to say where its output is.
constexpr uint32_t kVmOutputSizeAddr = 0x3C01C;
constexpr uint32_t kVmOutputPosAddr = 0x3C020;
constexpr int32_t kVmStepBudget = 25000000;
// Byte code beyond this is never parsed: the preparing reader holds at most this much.
constexpr uint32_t kVmMaxLoadedCode = 32768;

// Flag bits.
constexpr uint32_t kVmFlagCarry = 1;
constexpr uint32_t kVmFlagZero = 2;
constexpr uint32_t kVmFlagSign = 0x80000000u;

enum VmOpcode : uint32_t {
  VM_MOV, VM_CMP, VM_ADD, VM_SUB, VM_JZ, VM_JNZ, VM_INC, VM_DEC, VM_JMP, VM_XOR,
  VM_AND, VM_OR, VM_TEST, VM_JS, VM_JNS, VM_JB, VM_JBE, VM_JA, VM_JAE, VM_PUSH,
  VM_POP, VM_CALL, VM_RET, VM_NOT, VM_SHL, VM_SHR, VM_SAR, VM_NEG, VM_PUSHA, VM_POPA,
  VM_PUSHF, VM_POPF, VM_MOVZX, VM_MOVSX, VM_XCHG, VM_MUL, VM_DIV, VM_ADC, VM_SBB, VM_NOP,
  // Runs a standard filter natively; only ever created by prepare, never read from code.
  VM_STANDARD,
};
constexpr uint32_t kVmOpcodeCount = VM_STANDARD + 1;

enum VmOperandKind : uint32_t {
  operand_register = 0,
  operand_immediate = 1,
  operand_memory = 2,
  operand_none = 3,
};

enum StandardFilter : uint32_t {
  filter_none = 0,
  filter_e8 = 1,
  filter_e8e9 = 2,
  filter_itanium = 3,
  filter_rgb = 4,
  filter_audio = 5,
  filter_delta = 6,
  filter_upcase = 7,
};

struct VmOperand {
  uint32_t kind;   // VmOperandKind
  uint32_t data;   // register number or immediate value (0 for base-only memory operands)
  uint32_t base;   // memory operands: added to the value at addr
  // Where the value lives: a register of the machine that prepared the program (register
  // and register-based memory operands), otherwise this operand's own data field. So a
  // write to an immediate operand changes the instruction itself.
  uint32_t* addr;
};

struct VmInstr {
  uint32_t opcode;  // VmOpcode
  bool byte_mode;
  VmOperand op1, op2;
};

struct FilterProgram {
  GrowArray<VmInstr> code;
  // Another program's instruction array, run instead of `code` when set (pending filters
  // share their definition's instructions).
  VmInstr* alt_code = nullptr;
  int32_t code_count = 0;  // the final RET included
  GrowArray<uint8_t> global_data;
  GrowArray<uint8_t> static_data;
  // Another program's static data, used instead of `static_data` when set (pending
  // filters share their definition's, which never changes once prepared).
  const GrowArray<uint8_t>* alt_static_data = nullptr;
  uint32_t init_regs[7] = {};
  // Where the last run left its result: inside the machine's memory.
  uint8_t* output = nullptr;
  uint32_t output_size = 0;
};

class FilterVM {
 public:
  uint8_t* memory = nullptr;  // kVmMemorySize + kVmSpareBytes bytes once init_memory ran
  uint32_t regs[8] = {};      // R7 is the stack pointer
  uint32_t flags = 0;
  BitReader reader;        // holds the byte code while it is prepared
  int32_t last_steps = 0;  // steps the last execute took, native work included

  FilterVM() = default;
  ~FilterVM();
  FilterVM(const FilterVM&) = delete;
  FilterVM& operator=(const FilterVM&) = delete;

  void init_memory();
  // Builds program->code from len bytes of byte code. The instructions refer to this
  // machine's registers, so the program runs only on this machine.
  void prepare(const uint8_t* code, uint32_t len, FilterProgram* program);
  // Runs the program and sets program->output and output_size. False when the steps ran
  // out (the output is still taken from the globals). The run may take at most
  // min(step_limit, kVmStepBudget) steps; only a run that exhausts the full kVmStepBudget
  // disables its program (its first instruction becomes RET), since a lower limit is the
  // caller's, not the program's. last_steps tells how many steps the run took.
  bool execute(FilterProgram* program, int32_t step_limit = kVmStepBudget);
  // Copies min(size, 0x40000 - offset) bytes to memory + offset; offsets past the memory
  // copy nothing.
  void set_input(uint32_t offset, const uint8_t* src, uint32_t size);
  // The standard filter that this byte code is, or filter_none.
  static uint32_t identify_standard(const uint8_t* code, uint32_t len);

 private:
  void decode_operand(VmOperand* operand, bool byte_mode);
  bool interpret(VmInstr* code, int32_t count, int32_t budget);
};

// The native standard filters, over `memory` (kVmMemorySize + kVmSpareBytes bytes) with
// the registers of the run (R0 channels or width, R1 colour offset, R4 block length, R6
// the item's bytes written before the block). They leave their output position and size
// in the globals where the program would. Returns the work done, in interpreter steps of
// about the same time (at most 2 * 0x3C000).
uint32_t run_standard_filter(uint32_t number, uint8_t* memory, const uint32_t* regs);
