// Fuzz target of the filter machine: preparation of arbitrary byte code, interpretation
// with the step budget, and the native standard filters with arbitrary registers.
//
// Input layout:
//   byte 0       bits 0-2: a standard filter number to run natively (0: interpret the code)
//   bytes 1-28   R0..R6 (little-endian)
//   bytes 29-30  code length L (little-endian), at most what follows
//   L bytes      byte code
//   the rest     the block (at most 0x40000 bytes are copied into the memory)
// Whatever the input, every access must stay inside the machine's memory (ASan watches),
// the output range must lie inside it, and a second run of the same program must give
// the same output (a program that ran out of steps returns at once the second time, so
// only successful runs are compared).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "unpack/filter_vm.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Outcome {
  bool ok;
  std::vector<uint8_t> output;
};

Outcome run(FilterVM& vm, FilterProgram& program, const uint32_t* regs, const uint8_t* block, uint32_t block_size) {
  for (int k = 0; k < 7; k++) program.init_regs[k] = regs[k];
  program.global_data.resize(64);
  memset(program.global_data.data, 0, 64);
  memcpy(program.global_data.data, regs, 28);
  memcpy(program.global_data.data + 0x1C, &block_size, 4);
  vm.set_input(0, block, block_size);
  Outcome out;
  out.ok = vm.execute(&program);
  check(program.output >= vm.memory && program.output_size < kVmMemorySize);
  check(program.output + program.output_size <= vm.memory + kVmMemorySize);
  out.output.assign(program.output, program.output + program.output_size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 31) return 0;
  static FilterVM* vm = [] {
    FilterVM* machine = new FilterVM;
    machine->init_memory();
    return machine;
  }();
  // Each input starts from a clean memory, so that it replays on its own.
  memset(vm->memory, 0, kVmMemorySize + kVmSpareBytes);

  uint32_t standard = data[0] & 7;
  uint32_t regs[7];
  for (int k = 0; k < 7; k++) regs[k] = le32(data + 1 + 4 * k);
  size_t code_len = uint32_t(data[29]) | uint32_t(data[30]) << 8;
  size_t rest = size - 31;
  if (code_len > rest) code_len = rest;
  const uint8_t* code = data + 31;
  const uint8_t* block = code + code_len;
  size_t block_size = rest - code_len;
  if (block_size > kVmMemorySize) block_size = kVmMemorySize;

  if (standard != filter_none) {
    vm->set_input(0, block, uint32_t(block_size));
    uint32_t all[8];
    memcpy(all, regs, sizeof regs);
    all[4] = uint32_t(block_size);  // as the queue sets it; R0, R1 and R6 stay arbitrary
    all[7] = kVmMemorySize;
    run_standard_filter(standard, vm->memory, all);
    return 0;
  }

  FilterProgram program;
  vm->prepare(code, uint32_t(code_len), &program);
  check(program.code_count >= 1 && program.code_count == program.code.size);
  check(program.code[program.code_count - 1].opcode == VM_RET);
  Outcome first = run(*vm, program, regs, block, uint32_t(block_size));
  if (first.ok) {
    // The same program again on the same input; memory outside the block may differ
    // (the first run's writes), so only programs that ignore it are comparable: compare
    // when a fresh machine state gives the same.
    memset(vm->memory, 0, kVmMemorySize + kVmSpareBytes);
    FilterProgram again;
    vm->prepare(code, uint32_t(code_len), &again);
    Outcome second = run(*vm, again, regs, block, uint32_t(block_size));
    check(second.ok && second.output == first.output);
  }
  return 0;
}
