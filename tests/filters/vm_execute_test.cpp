// Running programs: control flow, stack, arithmetic and flag rules, byte mode, the step
// budget, memory masking and the output range.
#include <gtest/gtest.h>

#include "filters/vm_harness.h"
#include "support/vm_assembler.h"

namespace {

// Short names for the flag bits, compared with the flag word that PUSHF pushes and that the tests
// pop into a register.
constexpr uint32_t CF = kVmFlagCarry, ZF = kVmFlagZero, SF = kVmFlagSign;

TEST(VmExecute, JumpsAtOrBeyondTheEndFinishTheRun) {
  // 0: mark 1; 1: jump; 2: mark 2; 3: padding or RET
  struct Case {
    const char* what;
    int target;  // -1: through register R1 = 0xFFFFFFFF
    bool reaches_mark2;
  };
  // The probe has the same three instructions as the absolute-jump cases, so its prepared count
  // fixes the targets below. The case list treats index count - 1 as a closing RET, so a jump
  // there also ends the run before mark 2.
  VmAssembler probe;
  probe.op(VM_MOV, A(0x100), I(1));
  probe.op(VM_JMP, T(0));
  probe.op(VM_MOV, A(0x104), I(2));
  const int count = int(probe.prepared_count());
  const Case cases[] = {
      {"at the count", count, false},
      {"beyond the count", count + 1000, false},
      {"huge, through a register", -1, false},
      {"the final RET", count - 1, false},
      {"the next instruction", 2, true},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    a.op(VM_MOV, A(0x100), I(1));
    // The register form needs one extra MOV, so R1 = 0xFFFFFFFF is far past any instruction index
    // however the marks shift.
    if (c.target < 0)
      a.op(VM_MOV, R(1), I(0xFFFFFFFFu)), a.op(VM_JMP, R(1));
    else
      a.op(VM_JMP, T(uint32_t(c.target), JumpForm::absolute));
    a.op(VM_MOV, A(0x104), I(2));
    if (c.target < 0) {
      // One instruction more: the marks are where the case expects them all the same.
    }
    FilterVM vm;
    // Every case expects ok: a jump to an index at or past the end finishes the run normally
    // instead of failing it.
    VmRun run = run_code(vm, a.assemble(), {0});
    EXPECT_TRUE(run.ok) << c.what;
    EXPECT_EQ(vm_load32(vm, 0x100), 1u) << c.what;
    EXPECT_EQ(vm_load32(vm, 0x104), c.reaches_mark2 ? 2u : 0u) << c.what;
  }
}

// CALL pushes a return slot, the subroutine's RET pops it back to mark 1, and the next RET finds
// the stack empty and ends the run before the 0x108 store.
TEST(VmExecute, ReturnWithAnEmptyStackEndsTheRun) {
  VmAssembler a;
  a.op(VM_CALL, L("sub"));
  a.op(VM_MOV, A(0x100), I(1));
  a.op(VM_RET);                  // the stack is empty again: the run ends here
  a.op(VM_MOV, A(0x108), I(3));  // never reached
  a.label("sub");
  a.op(VM_MOV, A(0x104), I(2));
  a.op(VM_RET);
  FilterVM vm;
  VmRun run = run_code(vm, a.assemble(), {0});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(vm_load32(vm, 0x100), 1u);
  EXPECT_EQ(vm_load32(vm, 0x104), 2u);
  EXPECT_EQ(vm_load32(vm, 0x108), 0u);
  // After the balanced CALL and RET, R7 is back at kVmMemorySize, its empty-stack value.
  EXPECT_EQ(vm.regs[7], kVmMemorySize);

  // Any stack pointer at or above the memory size counts as empty.
  VmAssembler b;
  // 0x7FFFFFF0 is far above the memory size, so this RET ends the run instead of popping a return
  // index.
  b.op(VM_MOV, R(7), I(0x7FFFFFF0u));
  b.op(VM_RET);
  b.op(VM_MOV, A(0x100), I(1));
  FilterVM vm2;
  EXPECT_TRUE(run_code(vm2, b.assemble(), {0}).ok);
  EXPECT_EQ(vm_load32(vm2, 0x100), 0u);
}

// R7 itself holds the unmasked 0xFFFFFFFC, while the pushed word lands at the masked address
// 0x3FFFC.
TEST(VmExecute, StackAddressesWrapInsideTheMemory) {
  VmAssembler a;
  a.op(VM_MOV, R(7), I(0));
  a.op(VM_PUSH, I(0x11223344u));  // R7 = 0xFFFFFFFC, stored at 0x3FFFC
  a.op(VM_MOV, R(1), R(7));
  a.op(VM_POP, R(2));
  a.op(VM_MOV, A(0x100), R(1));
  a.op(VM_MOV, A(0x104), R(2));
  // POP leaves R7 at 0 again, which is a non-empty stack; resetting it to the memory size makes
  // the closing return end the run.
  a.op(VM_MOV, R(7), I(kVmMemorySize));
  FilterVM vm;
  EXPECT_TRUE(run_code(vm, a.assemble(), {0}).ok);
  EXPECT_EQ(vm_load32(vm, 0x3FFFC), 0x11223344u);
  EXPECT_EQ(vm_load32(vm, 0x100), 0xFFFFFFFCu);
  EXPECT_EQ(vm_load32(vm, 0x104), 0x11223344u);
}

// PUSHA stores R0 first at the top, so R7's saved value sits in the lowest of the eight slots, 32
// bytes below the memory end.
TEST(VmExecute, PushAllAndPopAllRestoreEveryRegister) {
  VmAssembler a;
  for (uint32_t k = 0; k < 7; k++) a.op(VM_MOV, R(k), I(0x1000 + k));
  a.op(VM_PUSHA);
  // After PUSHA, M(7) addresses R7's own saved slot, so this store changes what POPA will load
  // into R7.
  a.op(VM_MOV, M(7), I(0x3FF00));  // the saved R7 now points elsewhere ...
  for (uint32_t k = 0; k < 7; k++) a.op(VM_MOV, R(k), I(0));
  a.op(VM_POPA);                   // ... and POPA takes R7 from that slot
  for (uint32_t k = 0; k < 8; k++) a.op(VM_MOV, A(0x100 + 4 * k), R(k));
  // POPA left R7 at 0x3FF00, a non-empty stack; this puts it back at the empty value so the run
  // can end.
  a.op(VM_MOV, R(7), I(kVmMemorySize));
  FilterVM vm;
  EXPECT_TRUE(run_code(vm, a.assemble(), {0}).ok);
  for (uint32_t k = 0; k < 7; k++) EXPECT_EQ(vm_load32(vm, 0x100 + 4 * k), 0x1000 + k) << k;
  EXPECT_EQ(vm_load32(vm, 0x11C), 0x3FF00u);
  // POPA reads the slots without clearing them, so the overwritten value is still in memory.
  EXPECT_EQ(vm_load32(vm, kVmMemorySize - 32), 0x3FF00u);  // R7's slot is the lowest
  EXPECT_EQ(vm_load32(vm, kVmMemorySize - 4), 0x1000u);   // R0's the highest
}

// One instruction on R1 and R2 with given flags before it; R1, R2 and the flags after.
struct ArithCase {
  const char* what;
  uint32_t opcode;
  bool byte_mode;
  uint32_t a, b, flags_before;
  uint32_t r1, r2, flags_after;
};

TEST(VmExecute, ArithmeticAndFlagRules) {
  // Worked row: CMP below computes 3 - 5 = 0xFFFFFFFE, so the borrow sets CF and bit 31 sets SF. P
  // in flags_after means the instruction kept the preset flags. A 0 with P before shows that flags
  // were replaced, as with OR and byte INC.
  const uint32_t P = CF | SF;  // flags preset where an instruction must leave them alone
  const ArithCase cases[] = {
      {"byte ADD of 0xFF and 1 keeps the upper bytes", VM_ADD, true, 0x123456FF, 1, 0, 0x12345600, 1, 0},
      {"ADD to zero", VM_ADD, false, 0xFFFFFFFF, 1, 0, 0, 1, ZF},
      {"ADD with carry out", VM_ADD, false, 0xFFFFFFFF, 2, 0, 1, 2, CF},
      {"ADD into the sign", VM_ADD, false, 0x7FFFFFFF, 1, 0, 0x80000000, 1, SF},
      {"byte SUB below zero", VM_SUB, true, 0x00000000, 1, 0, 0x000000FF, 1, CF | SF},
      {"CMP equal", VM_CMP, false, 5, 5, 0, 5, 5, ZF},
      {"CMP below", VM_CMP, false, 3, 5, 0, 3, 5, CF | SF},
      {"byte CMP uses zero-extended bytes", VM_CMP, true, 0x1FF, 0x2FF, 0, 0x1FF, 0x2FF, ZF},
      {"byte INC of 0xFF", VM_INC, true, 0xFF, 0, P, 0x00, 0, 0},
      {"DEC to zero", VM_DEC, false, 1, 0, P, 0, 0, ZF},
      {"NEG", VM_NEG, false, 5, 0, 0, 0xFFFFFFFB, 0, CF | SF},
      {"NEG of zero", VM_NEG, false, 0, 0, P, 0, 0, ZF},
      {"XOR to zero", VM_XOR, false, 0xABCD, 0xABCD, 0, 0, 0xABCD, ZF},
      {"AND", VM_AND, false, 0xF0F0F0F0, 0x8F000000, 0, 0x80000000, 0x8F000000, SF},
      {"OR", VM_OR, false, 0x10, 0x01, P, 0x11, 0x01, 0},
      {"TEST leaves the operand", VM_TEST, false, 0x80000001, 0xFFFFFFFF, 0, 0x80000001, 0xFFFFFFFF, SF},
      {"NOT leaves the flags", VM_NOT, true, 0x0F, 0, P, 0xF0, 0, P},
      {"SHL carries bit 31 out", VM_SHL, false, 0x80000001, 1, 0, 2, 1, CF},
      {"SHL by 33 is by 1", VM_SHL, false, 0x40000000, 33, 0, 0x80000000, 33, SF},
      {"SHL by 0 takes carry from bit 0", VM_SHL, false, 1, 0, 0, 1, 0, CF},
      {"SHR carries bit 0 out", VM_SHR, false, 3, 1, 0, 1, 1, CF},
      {"SAR keeps the sign", VM_SAR, false, 0x80000000, 4, 0, 0xF8000000, 4, SF},
      {"SAR to -1 with carry", VM_SAR, false, 0xFFFFFFFF, 31, 0, 0xFFFFFFFF, 31, CF | SF},
      {"MUL keeps the low 32 bits", VM_MUL, false, 0x10001, 0x10001, P, 0x20001, 0x10001, P},
      {"byte MUL stores one byte", VM_MUL, true, 0x7710, 0x10, P, 0x7700, 0x10, P},
      {"DIV unsigned", VM_DIV, false, 0xFFFFFFFE, 2, P, 0x7FFFFFFF, 2, P},
      {"DIV by zero leaves the operand", VM_DIV, false, 100, 0, P, 100, 0, P},
      {"byte DIV by a zero byte", VM_DIV, true, 100, 0x100, P, 100, 0x100, P},
      {"ADC adds the carry", VM_ADC, false, 5, 6, CF, 12, 6, 0},
      {"ADC to zero has no carry flag", VM_ADC, false, 0xFFFFFFFF, 0, CF, 0, 0, ZF},
      {"ADC equal result with carry in", VM_ADC, false, 5, 0xFFFFFFFF, CF, 5, 0xFFFFFFFF, CF},
      {"SBB subtracts the carry", VM_SBB, false, 5, 1, CF, 3, 1, 0},
      {"SBB equal result with carry in", VM_SBB, false, 5, 0xFFFFFFFF, CF, 5, 0xFFFFFFFF, CF},
      {"SBB borrow", VM_SBB, false, 0, 0, CF, 0xFFFFFFFF, 0, CF | SF},
      {"byte XCHG swaps low bytes", VM_XCHG, true, 0x11111122, 0x33333344, P, 0x11111144, 0x33333322, P},
      {"XCHG", VM_XCHG, false, 1, 2, P, 2, 1, P},
      {"byte MOV", VM_MOV, true, 0xAAAAAAAA, 0x12345678, P, 0xAAAAAA78, 0x12345678, P},
  };
  for (const ArithCase& c : cases) {
    VmAssembler a;
    // PUSH and POPF load flags_before, so every case starts from a known flag word.
    a.op(VM_PUSH, I(c.flags_before));
    a.op(VM_POPF);
    a.op(VM_MOV, R(1), I(c.a));
    a.op(VM_MOV, R(2), I(c.b));
    switch (c.opcode) {
      // These take one operand only, so they get an empty second operand.
      case VM_INC: case VM_DEC: case VM_NEG: case VM_NOT:
        a.op(c.opcode, R(1), {}, c.byte_mode);
        break;
      default:
        a.op(c.opcode, R(1), R(2), c.byte_mode);
    }
    // PUSHF and POP copy the flag word into R3 for comparison.
    a.op(VM_PUSHF);
    a.op(VM_POP, R(3));
    FilterVM vm;
    ASSERT_TRUE(run_code(vm, a.assemble(), {0}).ok) << c.what;
    EXPECT_EQ(vm.regs[1], c.r1) << c.what;
    EXPECT_EQ(vm.regs[2], c.r2) << c.what;
    EXPECT_EQ(vm.regs[3], c.flags_after) << c.what;
  }
}

// The block is loaded at address 0, so A(1) reads 0x80. The trailing 0x01 bytes would appear in
// the result if more than one byte were read.
TEST(VmExecute, ByteExtensionsReadOneByteOfMemory) {
  VmAssembler a;
  a.op(VM_MOV, R(1), I(0xFFFFFFFFu));
  a.op(VM_MOV, R(2), I(0xFFFFFFFFu));
  a.op(VM_MOVZX, R(1), A(1));
  a.op(VM_MOVSX, R(2), A(1));
  // Byte 0x7F has a clear sign bit, so sign extension gives 0x7F.
  a.op(VM_MOVSX, R(3), A(0));
  FilterVM vm;
  run_code(vm, a.assemble(), {0x7F, 0x80, 0x01, 0x01});
  EXPECT_EQ(vm.regs[1], 0x80u);
  EXPECT_EQ(vm.regs[2], 0xFFFFFF80u);
  EXPECT_EQ(vm.regs[3], 0x7Fu);
}

TEST(VmExecute, ConditionalJumpsFollowTheirFlags) {
  struct Case {
    uint32_t opcode;
    uint32_t flags;
    bool taken;
  };
  // Each condition tests only its own flags. JNS is taken with ZF set because only SF matters, JBE
  // is taken on CF or ZF, and JA needs both clear.
  const Case cases[] = {
      {VM_JZ, ZF, true},       {VM_JZ, CF | SF, false}, {VM_JNZ, 0, true},       {VM_JNZ, ZF, false},
      {VM_JS, SF, true},       {VM_JS, CF, false},      {VM_JNS, ZF, true},      {VM_JNS, SF, false},
      {VM_JB, CF, true},       {VM_JB, ZF | SF, false}, {VM_JAE, ZF, true},      {VM_JAE, CF, false},
      {VM_JBE, ZF, true},      {VM_JBE, CF, true},      {VM_JBE, SF, false},     {VM_JA, SF, true},
      {VM_JA, ZF, false},      {VM_JA, CF, false},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    a.op(VM_PUSH, I(c.flags));
    a.op(VM_POPF);
    a.op(c.opcode, L("taken"));
    // On the not-taken path the RET with an empty stack ends the run before the taken label's
    // store.
    a.op(VM_MOV, A(0x100), I(1));
    a.op(VM_RET);
    a.label("taken");
    a.op(VM_MOV, A(0x100), I(2));
    FilterVM vm;
    run_code(vm, a.assemble(), {0});
    EXPECT_EQ(vm_load32(vm, 0x100), c.taken ? 2u : 1u) << "opcode " << c.opcode << " flags " << c.flags;
  }
}

TEST(VmExecute, BudgetRunsOutAndTheDefinitionReturnsAtOnceAfterwards) {
  VmAssembler a;
  a.label("top");
  a.op(VM_INC, R(1));
  a.op(VM_JMP, L("top"));
  FilterVM vm;
  vm.init_memory();
  FilterProgram program;
  std::vector<uint8_t> code = a.assemble();
  vm.prepare(code.data(), uint32_t(code.size()), &program);
  std::vector<uint8_t> block = {1, 2, 3};

  // The loop never ends, so only the step budget stops this run.
  VmRun run = run_prepared(vm, program, block);
  EXPECT_FALSE(run.ok);
  // Each turn costs two steps, and the jump that brings the budget to zero fails.
  EXPECT_EQ(vm.regs[1], uint32_t(kVmStepBudget / 2));
  // The output still comes from the globals: the block in place.
  EXPECT_EQ(run.output, block);
  // When the budget runs out, the first prepared instruction is replaced with RET, so later runs
  // of this program stop at once.
  EXPECT_EQ(program.code[0].opcode, uint32_t(VM_RET));

  // The patched RET ends this run successfully before any INC, so R1 stays 0.
  run = run_prepared(vm, program, block);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(vm.regs[1], 0u);

  // A pending filter runs its definition's instructions: the patch lands there.
  FilterProgram definition, pending;
  vm.prepare(code.data(), uint32_t(code.size()), &definition);
  // The pending program borrows the definition's instruction array instead of holding its own, so
  // the RET patch from an exhausted run changes the definition.
  pending.alt_code = definition.code.data;
  pending.code_count = definition.code_count;
  EXPECT_FALSE(run_prepared(vm, pending, block).ok);
  EXPECT_EQ(definition.code[0].opcode, uint32_t(VM_RET));
}

TEST(VmExecute, MemoryAddressesAreMasked) {
  VmAssembler a;
  a.op(VM_MOV, R(1), I(0xFFFFFFFFu));
  a.op(VM_MOV, M(1, 0x11), I(0xAABBCCDDu));  // (0xFFFFFFFF + 0x11) & 0x3FFFF = 0x10
  a.op(VM_MOV, R(2), I(0x3FFFF));
  // A 32-bit store at 0x3FFFF writes 0x44 there and its upper three bytes into spare bytes at
  // 0x40000..0x40002, past the memory size, instead of wrapping to address 0.
  a.op(VM_MOV, M(2), I(0x11223344u));         // reaches three spare bytes
  // 0x7FFFF masks to 0x3FFFF, and the low byte of R2 (0xFF) overwrites the 0x44 stored there just
  // before.
  a.op(VM_MOV, A(0x7FFFF), R(2), true);       // byte store at 0x3FFFF
  a.op(VM_MOV, R(3), A(0xFFFFFFF0u));         // 32-bit read at 0x3FFF0
  FilterVM vm;
  run_code(vm, a.assemble(), {0});
  EXPECT_EQ(vm_load32(vm, 0x10), 0xAABBCCDDu);
  EXPECT_EQ(vm.memory[0x3FFFF], 0xFF);
  EXPECT_EQ(vm.memory[0x40000], 0x33);
  EXPECT_EQ(vm.memory[0x40002], 0x11);
  EXPECT_EQ(vm.regs[3], vm_load32(vm, 0x3FFF0));
}

TEST(VmExecute, OutputRangeReachingTheMemoryEndIsEmpty) {
  struct Case {
    uint32_t pos, size;
    uint32_t want_pos, want_size;
  };
  // Position and size are each masked to 0x3FFFF first. The range is then kept only if position +
  // size stays below 0x40000. For example, 0x3FFF0 + 0x10 = 0x40000 and 1 + 0x3FFFF = 0x40000 both
  // give an empty output at the memory start.
  const Case cases[] = {
      {0x3FFF0, 0x0F, 0x3FFF0, 0x0F},
      {0x3FFF0, 0x10, 0, 0},
      {0x7FFF0, 0x4000F, 0x3FFF0, 0x0F},  // both masked first
      {0, 0x3FFFF, 0, 0x3FFFF},
      {1, 0x3FFFF, 0, 0},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    a.op(VM_MOV, A(kVmOutputPosAddr), I(c.pos));
    a.op(VM_MOV, A(kVmOutputSizeAddr), I(c.size));
    FilterVM vm;
    vm.init_memory();
    FilterProgram program;
    std::vector<uint8_t> code = a.assemble();
    vm.prepare(code.data(), uint32_t(code.size()), &program);
    run_prepared(vm, program, {0});
    EXPECT_EQ(program.output, vm.memory + c.want_pos) << c.pos << "+" << c.size;
    EXPECT_EQ(program.output_size, c.want_size) << c.pos << "+" << c.size;
  }
}

TEST(VmExecute, SetInputCopiesOnlyInsideTheMemory) {
  FilterVM vm;
  vm.init_memory();
  std::vector<uint8_t> data(64, 0xA5);
  // Only the 16 bytes that fit below kVmMemorySize are copied, and the other 48 are dropped.
  vm.set_input(kVmMemorySize - 16, data.data(), uint32_t(data.size()));
  EXPECT_EQ(vm.memory[kVmMemorySize - 1], 0xA5);
  EXPECT_EQ(vm.memory[kVmMemorySize], 0);  // spare bytes untouched
  // A start at the memory size leaves no room, so nothing is copied.
  vm.set_input(kVmMemorySize, data.data(), 64);
  EXPECT_EQ(vm.memory[kVmMemorySize], 0);
  // An overlapping move inside the memory.
  for (int i = 0; i < 8; i++) vm.memory[i] = uint8_t(i);
  // The copy behaves like a memmove. A forward byte-by-byte copy would repeat 0, 1 through the
  // range instead of giving 0, 1, 0, 1, 2, 3, 4, 5.
  vm.set_input(2, vm.memory, 6);
  EXPECT_EQ(std::vector<uint8_t>(vm.memory, vm.memory + 8), (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5}));
}

}  // namespace
