// Writes the hand-made seeds of the filter fuzz corpora: filter-machine inputs (in the
// layout of fuzz_filter_vm.cpp) into the first folder, LZ streams with filter records
// into the second. Reproducible: fixed random seeds, fixed programs.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filters/filter_record.h"
#include "qel/filters/standard_code.h"
#include "qel/filters/transforms.h"
#include "support/lz_stream_writer.h"
#include "support/vm_assembler.h"
#include "support/vm_programs.h"

using namespace lztest;

namespace {

// Builds two seed folders from fixed inputs. Every random byte comes from a Mersenne Twister with
// a fixed seed, and every program is assembled the same way each run. Filter-machine seeds are
// laid out by vm_input and written straight to the first folder. LZ seeds are built in an
// LzStreamWriter, where literals and put_record's records are interleaved, and each is closed with
// finish_item. Any failed write ends the program with status 1, and the count of written seeds is
// printed at the end.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fprintf(stderr, "make_filter_seeds: cannot write %s\n", path.c_str());
  return bool(out);
}

// Each byte is the low 8 bits of one rng() draw. With e8_every set, 0xE8 is then planted at
// positions that step forward by 1 to e8_every, taken from the same generator; i + 5 < n keeps at
// least five bytes after each one. For example, e8_every 12 gives gaps of 1 to 12.
std::vector<uint8_t> noise(uint32_t seed, size_t n, int e8_every = 0) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  if (e8_every)
    for (size_t i = 0; i + 5 < n; i += 1 + rng() % e8_every) out[i] = 0xE8;
  return out;
}

// A filter-machine input: standard number (0 interprets the code), registers, code, block.
std::vector<uint8_t> vm_input(uint32_t standard, std::vector<uint32_t> regs, const std::vector<uint8_t>& code,
                              const std::vector<uint8_t>& block) {
  // Pads a short list with zero registers (for example, {3} becomes 3,0,0,0,0,0,0) so the header
  // is always 1 + 7*4 + 2 = 31 bytes; any register past the seventh is dropped.
  regs.resize(7, 0);
  std::vector<uint8_t> out;
  out.push_back(uint8_t(standard));
  // Each register is stored as four bytes, low byte first.
  for (uint32_t r : regs)
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(r >> (8 * i)));
  // The code length takes two bytes, low byte first, so code of 65536 bytes or more would not fit.
  out.push_back(uint8_t(code.size()));
  out.push_back(uint8_t(code.size() >> 8));
  out.insert(out.end(), code.begin(), code.end());
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// One instruction of every opcode, over registers and memory.
std::vector<uint8_t> every_opcode_program() {
  VmAssembler a;
  a.static_data({1, 2, 3, 4});
  a.op(VM_MOV, R(1), I(0x12345678));
  a.op(VM_MOV, R(2), A(kVmGlobalAddr + 64));
  // Each binary opcode is used twice: on registers 1 and 2, and in its byte form on memory with an
  // immediate.
  for (uint32_t op : {VM_CMP, VM_ADD, VM_SUB, VM_XOR, VM_AND, VM_OR, VM_TEST, VM_SHL, VM_SHR, VM_SAR,
                      VM_MUL, VM_DIV, VM_ADC, VM_SBB, VM_XCHG}) {
    a.op(op, R(1), R(2));
    a.opb(op, M(0, 3), I(0x81));
  }
  for (uint32_t op : {VM_INC, VM_DEC, VM_NOT, VM_NEG}) {
    a.op(op, R(1));
    a.opb(op, M(0, 5));
  }
  a.op(VM_MOVZX, R(3), M(0, 7));
  a.op(VM_MOVSX, R(4), A(9));
  a.op(VM_PUSHA);
  a.op(VM_PUSHF);
  a.op(VM_PUSH, R(1));
  a.op(VM_POP, M(0, 11));
  a.op(VM_POPF);
  a.op(VM_POPA);
  a.op(VM_CALL, L("sub"));
  // All eight conditional jumps and the JMP go to "end", so "sub" is reached only through the
  // CALL.
  for (uint32_t op : {VM_JZ, VM_JNZ, VM_JS, VM_JNS, VM_JB, VM_JBE, VM_JA, VM_JAE}) a.op(op, L("end"));
  a.op(VM_JMP, L("end"));
  a.label("sub");
  a.op(VM_NOP);
  a.op(VM_RET);
  a.label("end");
  // Stores 16 at kVmOutputSizeAddr as the program's last step.
  a.op(VM_MOV, A(kVmOutputSizeAddr), I(16));
  return a.assemble();
}

void put_record(LzStreamWriter& w, const FilterRecord& r) {
  // A record is main-table symbol 257 followed by every byte of r.whole(), each as 8 bits.
  w.main.put(w.bits, 257);
  for (uint8_t b : r.whole()) w.bits.put(b, 8);
}

void put_literals(LzStreamWriter& w, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) w.literal(b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_filter_seeds VM_FOLDER LZ_FOLDER\n");
    return 2;
  }
  // The count below is shared by both lambdas and holds the number of seeds written so far.
  const std::string vm_dir = argv[1], lz_dir = argv[2];
  int count = 0;
  auto vm_seed = [&](const char* name, const std::vector<uint8_t>& bytes) {
    if (!write_file(vm_dir + "/" + name, bytes)) exit(1);
    count++;
  };
  auto lz_seed = [&](const char* name, LzStreamWriter& w) {
    if (!write_file(lz_dir + "/" + name, w.finish_item())) exit(1);
    count++;
  };

  // Filter machine.
  std::vector<uint8_t> code_block = noise(1, 3000, 12);
  // Register 6 is 0x1000; the block is 3000 noise bytes with 0xE8 planted every 1 to 12 bytes.
  vm_seed("vm-x86-program", vm_input(0, {0, 0, 0, 0, 0, 0, 0x1000}, x86_program(true), code_block));
  vm_seed("vm-delta-program", vm_input(0, {3}, delta_program(), noise(2, 900)));
  std::vector<uint8_t> text = noise(3, 700);
  // Bytes divisible by 5 become 2, the rest become lowercase letters; for example 10 becomes 2 and
  // 7 becomes 'h'.
  for (auto& b : text) b = (b % 5 == 0) ? 2 : uint8_t('a' + b % 26);
  vm_seed("vm-upcase-program", vm_input(0, {}, upcase_program(), text));
  vm_seed("vm-every-opcode", vm_input(0, {5, 6, 7}, every_opcode_program(), noise(4, 64)));
  VmAssembler loop;
  loop.label("top");
  loop.op(VM_JMP, L("top"));
  // The program is a single jump to itself.
  vm_seed("vm-endless-loop", vm_input(0, {}, loop.assemble(), noise(5, 16)));
  std::vector<uint8_t> bad = every_opcode_program();
  // Every bit of the assembled program's first byte is flipped; the rest matches vm-every-opcode.
  bad[0] ^= 0xFF;
  vm_seed("vm-wrong-checksum", vm_input(0, {}, bad, noise(6, 32)));

  std::vector<uint8_t> x86, original = noise(7, 4000, 16);
  forward_x86(original.data(), original.size(), 0x2000, true, x86);
  // Register 6 holds the same 0x2000 given to forward_x86, and the code is empty, so the standard
  // number selects the filter.
  vm_seed("native-e8e9", vm_input(filter_e8e9, {0, 0, 0, 0, 0, 0, 0x2000}, {}, x86));
  vm_seed("native-itanium", vm_input(filter_itanium, {0, 0, 0, 0, 0, 0, 0x300}, {}, forward_itanium(original.data(), 4000, 0x300)));
  vm_seed("native-delta", vm_input(filter_delta, {4}, {}, forward_delta(original.data(), 4000, 4)));
  vm_seed("native-rgb", vm_input(filter_rgb, {3 * 40 + 3, 1}, {}, forward_rgb(original.data(), 3999, 3 * 40, 1)));
  vm_seed("native-audio", vm_input(filter_audio, {2}, {}, forward_audio(original.data(), 4000, 2)));
  vm_seed("native-upcase", vm_input(filter_upcase, {}, {}, forward_upcase(text.data(), text.size())));

  // LZ streams with filter records.
  {
    LzStreamWriter w;
    w.tables(uniform_lengths());
    std::vector<uint8_t> block = noise(8, 600, 10), stored;
    forward_x86(block.data(), block.size(), 20, false, stored);
    put_literals(w, noise(9, 20));
    // Record number 1 covers the 600 bytes that follow, which are the forward_x86 image of the
    // block; 20 plain literals come before it.
    put_record(w, FilterRecord().number(1).offset(0).length(600).code(standard_filter_code(filter_e8)));
    put_literals(w, stored);
    // This record sets only the offset, so every other field keeps FilterRecord's default.
    put_record(w, FilterRecord().offset(10));
    put_literals(w, noise(10, 700));
    w.end_of_block(true, false);
    lz_seed("filter-e8-and-reuse", w);
  }
  {
    LzStreamWriter w;
    w.tables(uniform_lengths());
    std::vector<uint8_t> block = noise(11, 300);
    put_record(w, FilterRecord().number(1).offset(0).length(300).registers({{0, 3}}).code(standard_filter_code(filter_delta)));
    put_record(w, FilterRecord().number(2).offset(0).length(300).code(standard_filter_code(filter_e8)));
    put_literals(w, forward_delta(block.data(), 300, 3));
    // Interpreted code (number 0) with 300 bytes of global data and an offset built with the
    // second argument true.
    put_record(w, FilterRecord().number(0).offset(5, true).length(40).code(delta_program()).globals(noise(12, 300)));
    put_literals(w, noise(13, 400));
    w.end_of_block(true, false);
    lz_seed("filter-chain-reset-interpreted", w);
  }
  {
    LzStreamWriter w;
    w.tables(uniform_lengths());
    put_record(w, FilterRecord().number(1).offset(0).length(64).code(every_opcode_program()));
    put_literals(w, noise(14, 100));
    // Sets only the offset and registers 0 and 6.
    put_record(w, FilterRecord().offset(0).registers({{0, 1}, {6, 99}}));
    put_literals(w, noise(15, 100));
    w.end_of_block(true, false);
    lz_seed("filter-every-opcode", w);
  }

  printf("make_filter_seeds: %d seeds\n", count);
  return 0;
}
