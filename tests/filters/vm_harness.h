// Runs filter programs the way the filter queue does: the block at offset 0, the 64 fixed
// bytes of global data, the initial registers.
#pragma once

#include <stdint.h>

#include <string.h>

#include <vector>

#include "unpack/filter_vm.h"

struct VmRun {
  bool ok = false;
  std::vector<uint8_t> output;
};

inline void set_fixed_globals(FilterProgram& program, uint32_t block_length, uint64_t written) {
  program.global_data.resize(64);
  uint8_t* g = program.global_data.data;
  memset(g, 0, 64);
  memcpy(g, program.init_regs, 28);
  memcpy(g + 0x1C, &block_length, 4);
  uint32_t low = uint32_t(written), high = uint32_t(written >> 32);
  memcpy(g + 0x24, &low, 4);
  memcpy(g + 0x28, &high, 4);
}

// Runs an already prepared program over block. regs are R0..R6 before the fixed ones:
// R3 = 0x3C000, R4 = block length and R6 = written are set here as the queue sets them.
inline VmRun run_prepared(FilterVM& vm, FilterProgram& program, const std::vector<uint8_t>& block,
                          std::vector<uint32_t> regs = {}, uint64_t written = 0) {
  regs.resize(7, 0);
  for (int k = 0; k < 7; k++) program.init_regs[k] = regs[k];
  program.init_regs[3] = kVmGlobalAddr;
  program.init_regs[4] = uint32_t(block.size());
  program.init_regs[6] = uint32_t(written);
  set_fixed_globals(program, uint32_t(block.size()), written);
  vm.set_input(0, block.data(), uint32_t(block.size()));
  VmRun run;
  run.ok = vm.execute(&program);
  run.output.assign(program.output, program.output + program.output_size);
  return run;
}

inline VmRun run_code(FilterVM& vm, const std::vector<uint8_t>& code, const std::vector<uint8_t>& block,
                      std::vector<uint32_t> regs = {}, uint64_t written = 0) {
  vm.init_memory();
  FilterProgram program;
  vm.prepare(code.data(), uint32_t(code.size()), &program);
  return run_prepared(vm, program, block, regs, written);
}

inline uint32_t vm_load32(const FilterVM& vm, uint32_t addr) {
  uint32_t v;
  memcpy(&v, vm.memory + addr, 4);
  return v;
}
