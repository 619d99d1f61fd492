// Filter machine: the interpreter of prepared programs (filter_vm_prepare.cpp turns byte
// code into them).
#include "unpack/filter_vm.h"

#include "app/errors.h"
#include "platform/runtime.h"

// Memory values are little-endian and registers are read through the same byte pointers
// as memory, so the host must be little-endian too (every target of this program is).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter machine assumes a little-endian host");

namespace {

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// Zero if r is 0, else its sign bit.
inline uint32_t zero_sign(uint32_t r) { return r == 0 ? kVmFlagZero : (r & kVmFlagSign); }

}  // namespace

FilterVM::~FilterVM() { mem_free(memory); }

void FilterVM::init_memory() {
  if (memory) return;
  memory = static_cast<uint8_t*>(mem_alloc(kVmMemorySize + kVmSpareBytes));
  if (!memory) MemoryError();
  // Not required by any program, but keeps runs reproducible from the first one on.
  fill_bytes(memory, 0, kVmMemorySize + kVmSpareBytes);
}

void FilterVM::set_input(uint32_t offset, const uint8_t* src, uint32_t size) {
  if (offset >= kVmMemorySize || size == 0 || src == memory + offset) return;
  uint32_t room = kVmMemorySize - offset;
  move_bytes(memory + offset, src, size < room ? size : room);
}

bool FilterVM::execute(FilterProgram* program, int32_t step_limit) {
  for (int k = 0; k < 7; k++) regs[k] = program->init_regs[k];

  uint32_t g = static_cast<uint32_t>(program->global_data.size);
  if (g > kVmGlobalAreaSize) g = kVmGlobalAreaSize;
  if (g > 0) copy_bytes(memory + kVmGlobalAddr, program->global_data.data, g);
  const GrowArray<uint8_t>& static_data = program->alt_static_data ? *program->alt_static_data : program->static_data;
  uint32_t s = static_cast<uint32_t>(static_data.size);
  if (s > kVmGlobalAreaSize - g) s = kVmGlobalAreaSize - g;
  if (s > 0) copy_bytes(memory + kVmGlobalAddr + g, static_data.data, s);

  regs[7] = kVmMemorySize;
  flags = 0;

  VmInstr* code = program->alt_code ? program->alt_code : program->code.data;
  int32_t count = program->code_count;
  const bool own_budget = step_limit >= kVmStepBudget;
  bool ok = interpret(code, count, own_budget ? kVmStepBudget : step_limit);
  // A program that ran out of its own steps will do so again: later runs of the same
  // definition return at once.
  if (!ok && own_budget) {
    code[0].opcode = VM_RET;
    code[0].byte_mode = false;
  }

  uint32_t pos = load32(memory + kVmOutputPosAddr) & kVmMemoryMask;
  uint32_t size = load32(memory + kVmOutputSizeAddr) & kVmMemoryMask;
  if (pos + size >= kVmMemorySize) pos = size = 0;
  program->output = memory + pos;
  program->output_size = size;
  return ok;
}

// Theory of operation: operand locations were fixed at preparation (a register, the
// operand's own data field, or for memory operands a register or zero field to which
// `base` is added). Each step resolves both locations, masking memory addresses with
// kVmMemoryMask, so no instruction can reach outside the machine's memory. Every
// instruction costs one step of the budget (a standard filter the steps of its native
// work); the budget is checked at control transfers, which every loop must pass through,
// so the run ends after at most the budget plus one straight run through the array.
// last_steps counts what the run took, whichever way it ends.
bool FilterVM::interpret(VmInstr* code, int32_t count, int32_t budget) {
  last_steps = 0;
  if (!code || count <= 0) return true;
  uint8_t* const mem = memory;
  const int32_t granted = budget;
  uint32_t i = 0;

  for (;;) {
    const VmInstr& instr = code[i];
    uint8_t* p1 = instr.op1.kind == operand_memory
                      ? mem + ((*instr.op1.addr + instr.op1.base) & kVmMemoryMask)
                      : reinterpret_cast<uint8_t*>(instr.op1.addr);
    uint8_t* p2 = instr.op2.kind == operand_memory
                      ? mem + ((*instr.op2.addr + instr.op2.base) & kVmMemoryMask)
                      : reinterpret_cast<uint8_t*>(instr.op2.addr);
    const bool bm = instr.byte_mode;
    auto get1 = [&]() -> uint32_t { return bm ? *p1 : load32(p1); };
    auto get2 = [&]() -> uint32_t { return bm ? *p2 : load32(p2); };
    auto put1 = [&](uint32_t v) {
      if (bm)
        *p1 = static_cast<uint8_t>(v);
      else
        store32(p1, v);
    };
    auto stack = [&](uint32_t sp) { return mem + (sp & kVmMemoryMask); };

    bool jump = false;       // a control transfer to `target`
    uint32_t target = 0;

    switch (instr.opcode) {
      case VM_MOV:
        put1(get2());
        break;
      case VM_CMP: {
        uint32_t a = get1(), r = a - get2();
        flags = r == 0 ? kVmFlagZero : ((r > a ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        break;
      }
      case VM_ADD: {
        uint32_t a = get1(), r = a + get2();
        flags = r == 0 ? kVmFlagZero : ((r < a ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        put1(r);
        break;
      }
      case VM_SUB: {
        uint32_t a = get1(), r = a - get2();
        flags = r == 0 ? kVmFlagZero : ((r > a ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        put1(r);
        break;
      }
      case VM_JZ:
        if (flags & kVmFlagZero) jump = true, target = load32(p1);
        break;
      case VM_JNZ:
        if (!(flags & kVmFlagZero)) jump = true, target = load32(p1);
        break;
      case VM_INC: {
        uint32_t r = get1() + 1;
        put1(r);
        flags = zero_sign(r);
        break;
      }
      case VM_DEC: {
        uint32_t r = get1() - 1;
        put1(r);
        flags = zero_sign(r);
        break;
      }
      case VM_JMP:
        jump = true, target = load32(p1);
        break;
      case VM_XOR: {
        uint32_t r = get1() ^ get2();
        flags = zero_sign(r);
        put1(r);
        break;
      }
      case VM_AND: {
        uint32_t r = get1() & get2();
        flags = zero_sign(r);
        put1(r);
        break;
      }
      case VM_OR: {
        uint32_t r = get1() | get2();
        flags = zero_sign(r);
        put1(r);
        break;
      }
      case VM_TEST:
        flags = zero_sign(get1() & get2());
        break;
      case VM_JS:
        if (flags & kVmFlagSign) jump = true, target = load32(p1);
        break;
      case VM_JNS:
        if (!(flags & kVmFlagSign)) jump = true, target = load32(p1);
        break;
      case VM_JB:
        if (flags & kVmFlagCarry) jump = true, target = load32(p1);
        break;
      case VM_JBE:
        if (flags & (kVmFlagCarry | kVmFlagZero)) jump = true, target = load32(p1);
        break;
      case VM_JA:
        if (!(flags & (kVmFlagCarry | kVmFlagZero))) jump = true, target = load32(p1);
        break;
      case VM_JAE:
        if (!(flags & kVmFlagCarry)) jump = true, target = load32(p1);
        break;
      case VM_PUSH:
        regs[7] -= 4;
        store32(stack(regs[7]), load32(p1));
        break;
      case VM_POP:
        store32(p1, load32(stack(regs[7])));
        regs[7] += 4;
        break;
      case VM_CALL:
        regs[7] -= 4;
        store32(stack(regs[7]), i + 1);
        jump = true, target = load32(p1);
        break;
      case VM_RET:
        if (regs[7] >= kVmMemorySize) {  // the outermost RET: the run ends
          last_steps = granted - budget + 1;
          return true;
        }
        jump = true, target = load32(stack(regs[7]));
        regs[7] += 4;
        break;
      case VM_NOT:
        put1(~get1());
        break;
      case VM_SHL: {
        uint32_t a = get1(), b = get2();
        uint32_t r = a << (b & 31);
        flags = zero_sign(r) | (((a << ((b - 1) & 31)) & 0x80000000u) ? kVmFlagCarry : 0);
        put1(r);
        break;
      }
      case VM_SHR: {
        uint32_t a = get1(), b = get2();
        uint32_t r = a >> (b & 31);
        flags = zero_sign(r) | ((a >> ((b - 1) & 31)) & 1 ? kVmFlagCarry : 0);
        put1(r);
        break;
      }
      case VM_SAR: {
        uint32_t a = get1(), b = get2();
        uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
        flags = zero_sign(r) | ((a >> ((b - 1) & 31)) & 1 ? kVmFlagCarry : 0);
        put1(r);
        break;
      }
      case VM_NEG: {
        uint32_t r = 0u - get1();
        flags = r == 0 ? kVmFlagZero : (kVmFlagCarry | (r & kVmFlagSign));
        put1(r);
        break;
      }
      case VM_PUSHA:
        for (uint32_t k = 0; k < 8; k++) store32(stack(regs[7] - 4 - 4 * k), regs[k]);
        regs[7] -= 32;
        break;
      case VM_POPA: {
        uint32_t sp = regs[7];
        for (uint32_t k = 0; k < 8; k++) regs[7 - k] = load32(stack(sp + 4 * k));
        break;
      }
      case VM_PUSHF:
        regs[7] -= 4;
        store32(stack(regs[7]), flags);
        break;
      case VM_POPF:
        flags = load32(stack(regs[7]));
        regs[7] += 4;
        break;
      case VM_MOVZX:
        store32(p1, *p2);
        break;
      case VM_MOVSX:
        store32(p1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p2))));
        break;
      case VM_XCHG: {
        uint32_t a = get1(), b = get2();
        put1(b);
        if (bm)
          *p2 = static_cast<uint8_t>(a);
        else
          store32(p2, a);
        break;
      }
      case VM_MUL:
        put1(get1() * get2());
        break;
      case VM_DIV: {
        uint32_t b = get2();
        if (b != 0) put1(get1() / b);
        break;
      }
      case VM_ADC: {
        uint32_t c = flags & kVmFlagCarry;
        uint32_t a = get1(), r = a + get2() + c;
        flags = r == 0 ? kVmFlagZero
                       : (((r < a || (r == a && c)) ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        put1(r);
        break;
      }
      case VM_SBB: {
        uint32_t c = flags & kVmFlagCarry;
        uint32_t a = get1(), r = a - get2() - c;
        flags = r == 0 ? kVmFlagZero
                       : (((r > a || (r == a && c)) ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        put1(r);
        break;
      }
      case VM_STANDARD:
        // At most 2 * 0x3C000: the budget cannot wrap.
        budget -= static_cast<int32_t>(run_standard_filter(instr.op1.data, mem, regs)) - 1;
        break;
      default:  // VM_NOP
        break;
    }

    if (jump) {
      if (target >= static_cast<uint32_t>(count)) break;
      if (--budget <= 0) {
        last_steps = granted - budget;
        return false;
      }
      i = target;
    } else {
      // Prepared arrays end with RET, so this test only guards hand-built ones.
      budget--;
      if (++i >= static_cast<uint32_t>(count)) break;
    }
  }
  last_steps = granted - budget;
  return true;
}
