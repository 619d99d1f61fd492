// Preparing byte code: checksum byte, operand encodings, jump targets, static data,
// standard-filter recognition.
#include <gtest/gtest.h>

#include "filters/vm_harness.h"
#include "qel/filters/standard_code.h"
#include "support/vm_assembler.h"

namespace {

struct Prepared {
  FilterVM vm;
  FilterProgram program;
  explicit Prepared(const std::vector<uint8_t>& code) {
    vm.init_memory();
    vm.prepare(code.data(), uint32_t(code.size()), &program);
  }
  const VmInstr& at(int i) const { return program.code.data[i]; }
};

TEST(VmPrepare, DecodesEveryOperandEncoding) {
  VmAssembler a;
  a.op(VM_MOV, R(3), I(7, VarnumForm::nibble));                   // 0
  a.op(VM_ADD, R(0), I(200, VarnumForm::byte));                   // 1
  a.op(VM_SUB, R(1), I(0xFFFFFF85u, VarnumForm::negative));       // 2
  a.op(VM_XOR, R(2), I(5, VarnumForm::word));                     // 3
  a.op(VM_OR, R(4), I(0x12345678u, VarnumForm::dword));           // 4
  a.opb(VM_MOV, R(5), I(0xAB));                                   // 5: byte immediate
  a.op(VM_MOV, M(6), R(7));                                       // 6
  a.op(VM_MOV, M(2, 0x3C020), M(1, 9, VarnumForm::dword));        // 7
  a.op(VM_MOVZX, R(1), A(0x3C01C));                               // 8
  a.op(VM_CMP, A(3, VarnumForm::word), I(0));                     // 9
  Prepared p(a.assemble());
  ASSERT_EQ(uint32_t(p.program.code_count), a.prepared_count());

  struct Want {
    int instr, operand;
    uint32_t kind, data, base;
    int reg;  // -1: the operand's own data field
  };
  const Want wants[] = {
      {0, 1, operand_register, 3, 0, 3},        {0, 2, operand_immediate, 7, 0, -1},
      {1, 2, operand_immediate, 200, 0, -1},    {2, 2, operand_immediate, 0xFFFFFF85u, 0, -1},
      {3, 2, operand_immediate, 5, 0, -1},      {4, 2, operand_immediate, 0x12345678u, 0, -1},
      {5, 2, operand_immediate, 0xAB, 0, -1},   {6, 1, operand_memory, 6, 0, 6},
      {6, 2, operand_register, 7, 0, 7},        {7, 1, operand_memory, 2, 0x3C020, 2},
      {7, 2, operand_memory, 1, 9, 1},          {8, 2, operand_memory, 0, 0x3C01C, -1},
      {9, 1, operand_memory, 0, 3, -1},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(testing::Message() << "instruction " << w.instr << " operand " << w.operand);
    const VmInstr& instr = p.at(w.instr);
    const VmOperand& o = w.operand == 1 ? instr.op1 : instr.op2;
    EXPECT_EQ(o.kind, w.kind);
    EXPECT_EQ(o.data, w.data);
    if (w.kind == operand_memory) {
      EXPECT_EQ(o.base, w.base);
    }
    EXPECT_EQ(o.addr, w.reg < 0 ? &o.data : &p.vm.regs[w.reg]);
  }
  EXPECT_TRUE(p.at(5).byte_mode);
  EXPECT_FALSE(p.at(6).byte_mode);
  EXPECT_EQ(p.at(8).opcode, uint32_t(VM_MOVZX));
  EXPECT_EQ(p.at(int(a.prepared_count()) - 1).opcode, uint32_t(VM_RET));
}

TEST(VmPrepare, ConvertsEveryJumpTargetForm) {
  // Instruction 20 jumps with each form; the targets lie around it.
  struct Case {
    JumpForm form;
    uint32_t target;
  };
  const Case cases[] = {
      {JumpForm::rel_small, 20},     {JumpForm::rel_small, 27},    {JumpForm::rel_back, 19},
      {JumpForm::rel_back, 12},      {JumpForm::rel_forward, 28},  {JumpForm::rel_forward, 147},
      {JumpForm::rel_far_back, 11},  {JumpForm::rel_far_back, 0},  {JumpForm::absolute, 5},
      {JumpForm::absolute, 100000},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    for (int i = 0; i < 20; i++) a.op(VM_NOP);
    a.op(VM_JMP, T(c.target, c.form));
    Prepared p(a.assemble());
    EXPECT_EQ(p.at(20).op1.data, c.target) << "form " << int(c.form);
  }
  // A relative jump before the first instruction wraps around to a huge index.
  VmAssembler back;
  back.op(VM_NOP);
  back.op(VM_JZ, I(15));  // relative -1 from index 1 is 0
  back.op(VM_JZ, I(136));  // relative -128 from index 2
  Prepared p(back.assemble());
  EXPECT_EQ(p.at(1).op1.data, 0u);
  EXPECT_EQ(p.at(2).op1.data, uint32_t(2 - 128));
  // A register operand is no jump target and stays a register.
  VmAssembler reg;
  reg.op(VM_CALL, R(2));
  Prepared r(reg.assemble());
  EXPECT_EQ(r.at(0).op1.kind, uint32_t(operand_register));
  EXPECT_EQ(r.at(0).op1.addr, &r.vm.regs[2]);
}

TEST(VmPrepare, ReadsStaticDataBeforeTheInstructions) {
  VmAssembler a;
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + 1);
  a.static_data(bytes);
  a.op(VM_MOVZX, R(1), A(kVmGlobalAddr + 64 + 299));
  a.op(VM_MOV, A(0x100), R(1));
  Prepared p(a.assemble());
  ASSERT_EQ(p.program.static_data.size, 300);
  EXPECT_EQ(std::vector<uint8_t>(p.program.static_data.data, p.program.static_data.data + 300), bytes);
  EXPECT_EQ(uint32_t(p.program.code_count), a.prepared_count());
  // The static data follows the 64 bytes of global data in the machine's memory.
  run_prepared(p.vm, p.program, {1, 2, 3});
  EXPECT_EQ(vm_load32(p.vm, 0x100), bytes[299]);
}

TEST(VmPrepare, StaticDataIsCutAtTheEndOfTheCode) {
  // The count says 200 bytes, but bytes are taken only while the reader is inside the
  // 6 bytes of code: 4 of them, the last one partly from beyond the end.
  std::vector<int> bits = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  append_varnum_bits(bits, 199);
  for (int i = 0; i < 3 * 8; i++) bits.push_back(i % 3 == 0);
  std::vector<uint8_t> code = pack_bits(bits);
  set_vm_checksum(code);
  Prepared p(code);
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(p.program.static_data.size, 4);
  EXPECT_EQ(p.program.static_data.data[0], 0x92);
}

TEST(VmPrepare, WrongChecksumLeavesOnlyReturnAndTheBlockUnchanged) {
  VmAssembler a;
  a.op(VM_MOV, A(0), I(0x55555555u));
  std::vector<uint8_t> code = a.assemble();
  code[0] ^= 1;
  FilterVM vm;
  VmRun run = run_code(vm, code, {9, 8, 7, 6, 5});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.output, (std::vector<uint8_t>{9, 8, 7, 6, 5}));

  FilterProgram program;
  vm.prepare(code.data(), uint32_t(code.size()), &program);
  EXPECT_EQ(program.code_count, 1);
  EXPECT_EQ(program.code[0].opcode, uint32_t(VM_RET));
}

TEST(VmPrepare, RecognisesStandardFiltersByLengthAndCrc) {
  for (uint32_t number = filter_e8; number <= filter_upcase; number++) {
    const std::vector<uint8_t>& code = standard_filter_code(number);
    EXPECT_EQ(FilterVM::identify_standard(code.data(), uint32_t(code.size())), number);
    Prepared p(code);
    ASSERT_EQ(p.program.code_count, 2) << number;
    EXPECT_EQ(p.at(0).opcode, uint32_t(VM_STANDARD));
    EXPECT_EQ(p.at(0).op1.data, number);
    EXPECT_EQ(p.program.static_data.size, 0);

    // One byte changed (checksum kept right) is an ordinary program.
    std::vector<uint8_t> other = code;
    other[5] ^= 0x40;
    set_vm_checksum(other);
    EXPECT_EQ(FilterVM::identify_standard(other.data(), uint32_t(other.size())), uint32_t(filter_none));
    // The same bytes one longer are not recognised either.
    other = code;
    other.push_back(0);
    EXPECT_EQ(FilterVM::identify_standard(other.data(), uint32_t(other.size())), uint32_t(filter_none));
  }
}

TEST(VmPrepare, StandardCodeRunsNativelyWhateverItsInstructionsSay) {
  // Interpreted, the recognised E8 code would be a row of harmless moves; natively it
  // translates the call address.
  std::vector<uint8_t> block(32, 0x90);
  block[20] = 0xE8;
  block[21] = 0x00, block[22] = 0x10, block[23] = 0, block[24] = 0;
  FilterVM vm;
  VmRun run = run_code(vm, standard_filter_code(filter_e8), block);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.output.size(), block.size());
  EXPECT_EQ(run.output[21], 0xEB);
  EXPECT_EQ(run.output[22], 0x0F);
}

TEST(VmPrepare, HostileCodeLengthsStayInsideTheReader) {
  // Code longer than the reader holds, with the checksum right, all ones (every operand a
  // 32-bit number) and then random bytes.
  for (uint32_t length : {1u, 2u, 32760u, 32768u, 40000u, 65535u}) {
    std::vector<uint8_t> code(length, 0xFF);
    uint32_t seed = length;
    for (uint32_t i = length / 2; i < length; i++) code[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    set_vm_checksum(code);
    FilterVM vm;
    vm.init_memory();
    FilterProgram program;
    vm.prepare(code.data(), length, &program);
    EXPECT_GE(program.code_count, 1);
    EXPECT_EQ(program.code[program.code_count - 1].opcode, uint32_t(VM_RET));
  }
}

}  // namespace
