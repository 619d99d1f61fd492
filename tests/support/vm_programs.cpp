#include "support/vm_programs.h"

#include "support/vm_assembler.h"

// R4 = n, R6 = the block's offset in the item. R0 p, R1 n - 4, R2 byte/operand,
// R3 o, R5 scratch.
std::vector<uint8_t> x86_program(bool with_e9) {
  VmAssembler a;
  a.op(VM_CMP, R(4), I(kVmWorkAreaSize));
  a.op(VM_JAE, L("done"));
  a.op(VM_CMP, R(4), I(5));
  a.op(VM_JB, L("done"));
  a.op(VM_MOV, R(1), R(4));
  a.op(VM_SUB, R(1), I(4));
  a.op(VM_MOV, R(0), I(0));
  a.label("loop");
  a.op(VM_CMP, R(0), R(1));
  a.op(VM_JAE, L("done"));
  a.op(VM_MOVZX, R(2), M(0));
  a.op(VM_INC, R(0));
  a.op(VM_CMP, R(2), I(0xE8));
  a.op(VM_JZ, L("hit"));
  if (with_e9) {
    a.op(VM_CMP, R(2), I(0xE9));
    a.op(VM_JZ, L("hit"));
  }
  a.op(VM_JMP, L("loop"));
  a.label("hit");
  a.op(VM_MOV, R(3), R(0));
  a.op(VM_ADD, R(3), R(6));
  a.op(VM_MOV, R(2), M(0));
  a.op(VM_TEST, R(2), R(2));
  a.op(VM_JS, L("negative"));
  a.op(VM_CMP, R(2), I(0x1000000));
  a.op(VM_JAE, L("next"));
  a.op(VM_SUB, R(2), R(3));
  a.op(VM_MOV, M(0), R(2));
  a.op(VM_JMP, L("next"));
  a.label("negative");
  a.op(VM_MOV, R(5), R(2));
  a.op(VM_ADD, R(5), R(3));
  a.op(VM_JS, L("next"));
  a.op(VM_ADD, R(2), I(0x1000000));
  a.op(VM_MOV, M(0), R(2));
  a.label("next");
  a.op(VM_ADD, R(0), I(4));
  a.op(VM_JMP, L("loop"));
  a.label("done");
  a.op(VM_RET);
  return a.assemble();
}

// R0 channels, R4 n. R1 source, R2 channel, R3 destination, R5 previous byte, R6 2n.
std::vector<uint8_t> delta_program() {
  VmAssembler a;
  a.op(VM_MOV, A(kVmOutputPosAddr), R(4));
  a.op(VM_CMP, R(4), I(0x1E000));
  a.op(VM_JAE, L("done"));
  a.op(VM_MOV, R(6), R(4));
  a.op(VM_ADD, R(6), R(4));
  a.op(VM_MOV, R(1), I(0));
  a.op(VM_MOV, R(2), I(0));
  a.label("channel");
  a.op(VM_CMP, R(2), R(0));
  a.op(VM_JAE, L("done"));
  a.op(VM_CMP, R(2), R(4));
  a.op(VM_JAE, L("done"));
  a.op(VM_MOV, R(3), R(4));
  a.op(VM_ADD, R(3), R(2));
  a.op(VM_MOV, R(5), I(0));
  a.label("byte");
  a.op(VM_CMP, R(3), R(6));
  a.op(VM_JAE, L("next_channel"));
  a.opb(VM_SUB, R(5), M(1));
  a.opb(VM_MOV, M(3), R(5));
  a.op(VM_INC, R(1));
  a.op(VM_ADD, R(3), R(0));
  // The destination wrapped past 2^32. A sum of exactly 2^32 sets only the zero flag
  // (a zero result never carries), hence JBE rather than JB.
  a.op(VM_JBE, L("next_channel"));
  a.op(VM_JMP, L("byte"));
  a.label("next_channel");
  a.op(VM_INC, R(2));
  a.op(VM_JMP, L("channel"));
  a.label("done");
  a.op(VM_RET);
  return a.assemble();
}

// R4 n. R0 source, R1 destination, R2 byte.
std::vector<uint8_t> upcase_program() {
  VmAssembler a;
  a.op(VM_CMP, R(4), I(0x1E000));
  a.op(VM_JAE, L("done"));
  a.op(VM_MOV, R(0), I(0));
  a.op(VM_MOV, R(1), R(4));
  a.label("loop");
  a.op(VM_CMP, R(0), R(4));
  a.op(VM_JAE, L("finish"));
  a.op(VM_MOVZX, R(2), M(0));
  a.op(VM_INC, R(0));
  a.op(VM_CMP, R(2), I(2));
  a.op(VM_JNZ, L("store"));
  a.op(VM_MOVZX, R(2), M(0));
  a.op(VM_INC, R(0));
  a.op(VM_CMP, R(2), I(2));
  a.op(VM_JZ, L("store"));
  a.op(VM_SUB, R(2), I(32));
  a.label("store");
  a.opb(VM_MOV, M(1), R(2));
  a.op(VM_INC, R(1));
  a.op(VM_JMP, L("loop"));
  a.label("finish");
  a.op(VM_SUB, R(1), R(4));
  a.op(VM_MOV, A(kVmOutputSizeAddr), R(1));
  a.op(VM_MOV, A(kVmOutputPosAddr), R(4));
  a.label("done");
  a.op(VM_RET);
  return a.assemble();
}
