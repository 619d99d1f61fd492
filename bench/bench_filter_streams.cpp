// Hostile filter streams: the most decoder work a packed stream can buy per KB of input.
//
// Each case is a stream an attacker can write, built to make the filter queue and the
// filter machine work as hard as possible for each byte of input:
//   lz-steps     one looping program, then thousands of tiny records that run it again on
//                empty blocks: every run spends almost the whole step budget of a run
//   ppm-steps    the same records inside a PPM block, where a repeated record costs a
//                small fraction of a byte
//   lz-native    the audio filter (the slowest native one) on empty blocks, with the block
//                length register set to the largest length it accepts
//   lz-chain     a chain of audio filters over one large block: every link filters the
//                whole block again, and the block is written once
//   lz-pending   records for blocks that are never reached, each copying a program with
//                8 KiB of static data: the pending list grows with the input
//   ppm-pending  the same inside a PPM block
//   ppm-bomb     no filters: a PPM block of runs, the most output per byte of input, as the
//                reference for the next case
//   ppm-credit   the same output, then records that run the looping program on empty
//                blocks for as long as the decoder lets them
// Every case runs in a child process of its own, so that its CPU time and its peak memory
// are its own. The figures are the CPU seconds, the milliseconds per KB of packed input
// and the nanoseconds per byte of output.
//
// Usage: bench_filter_streams [--scale F] [case...]
// --scale multiplies the record counts (the PPM runs of the last two cases; default 1, which
// keeps every case of a decoder without limits within a minute).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filters/filter_record.h"
#include "qel/filters/standard_code.h"
#include "qel/ppm/ppm_encoder.h"
#include "support/lz_decode.h"
#include "support/lz_stream_writer.h"
#include "support/vm_assembler.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lztest::LzStreamWriter;

struct Case {
  std::string name;
  Bytes packed;
  int64_t records = 0;
};

// A program that counts down almost the whole step budget of one run and then returns
// normally (a run that exhausts the budget would disable its definition).
Bytes budget_program() {
  VmAssembler a;
  a.op(VM_MOV, R(0), I(kVmStepBudget / 2 - 2000));
  a.label("loop");
  a.op(VM_DEC, R(0));
  a.op(VM_JNZ, L("loop"));
  return a.assemble();
}

// A program with 8 KiB of static data less one byte (the most a pending entry copies) that
// does nothing.
Bytes static_program() {
  VmAssembler a;
  a.static_data(Bytes(0x1FFF, 0x5A));
  a.op(VM_NOP);
  return a.assemble();
}

// Main code: 257 (a filter record) in 1 bit, literal 0 in 2, end of block in 3, the last
// match again in 4 and a 258-byte match in 4; distance 1 in 1 bit.
LzStreamWriter lz_writer() {
  LzStreamWriter w;
  std::vector<uint8_t> lengths(lztest::kTableLengths, 0);
  lengths[257] = 1;
  lengths[0] = 2;
  lengths[256] = 3;
  lengths[258] = 4;
  lengths[271 + lztest::length_slot(255)] = 4;
  lengths[lztest::kMainSymbols + 0] = 1;
  w.tables(lengths);
  return w;
}

void put_record(LzStreamWriter& w, const FilterRecord& r) {
  w.main.put(w.bits, 257);
  for (uint8_t b : r.whole()) w.bits.put(b, 8);
}

// Every record after the first reuses the last filter on an empty block at the current
// position; the item ends with one byte after them, so that the final flush reaches them
// all.
Case lz_steps(int64_t records) {
  LzStreamWriter w = lz_writer();
  w.literal(0);
  put_record(w, FilterRecord().number(1).offset(0).code(budget_program()));
  for (int64_t i = 0; i < records; i++) put_record(w, FilterRecord().offset(0));
  w.literal(0);
  w.end_of_block(true, false);
  return {"lz-steps", w.finish_item(), records + 1};
}

Case ppm_steps(int64_t records) {
  ppm::PpmEncoder e;
  Bytes packed;
  e.begin_block(&packed, true, 8, 1);
  e.literal(0);
  e.filter_record(FilterRecord().number(1).offset(0).code(budget_program()).whole());
  Bytes again = FilterRecord().offset(0).whole();
  for (int64_t i = 0; i < records; i++) e.filter_record(again);
  e.literal(0);
  e.end_of_data();
  return {"ppm-steps", packed, records + 1};
}

// Audio over 0x1DFFF bytes, one channel, on an empty block.
FilterRecord audio_record(bool define) {
  FilterRecord r;
  if (define) r.number(1);
  r.offset(0).registers({{0, 1}, {4, 0x1DFFF}});
  if (define) r.code(standard_filter_code(filter_audio));
  return r;
}

Case lz_native(int64_t records) {
  LzStreamWriter w = lz_writer();
  w.literal(0);
  put_record(w, audio_record(true));
  for (int64_t i = 0; i < records; i++) put_record(w, audio_record(false));
  w.literal(0);
  w.end_of_block(true, false);
  return {"lz-native", w.finish_item(), records + 1};
}

// The chain: every record names the same block of 0x1DFFF bytes, whose filtered size is
// its own length, so each entry runs on the output of the one before.
Case lz_chain(int64_t records) {
  const uint32_t block = 0x1DFFF;
  LzStreamWriter w = lz_writer();
  put_record(w, FilterRecord().number(1).offset(0).length(block).registers({{0, 1}}).code(standard_filter_code(filter_audio)));
  for (int64_t i = 0; i < records; i++) put_record(w, FilterRecord().offset(0).registers({{0, 1}}));
  w.literal(0);
  uint32_t done = 1;
  while (done + 258 <= block) {
    w.match(258, 1);
    done += 258;
  }
  while (done < block) {
    w.literal(0);
    done++;
  }
  w.literal(0);
  w.end_of_block(true, false);
  return {"lz-chain", w.finish_item(), records + 1};
}

// Blocks 15 bytes ahead of a position the item never reaches.
Case lz_pending(int64_t records) {
  LzStreamWriter w = lz_writer();
  put_record(w, FilterRecord().number(1).offset(15).code(static_program()));
  for (int64_t i = 0; i < records; i++) put_record(w, FilterRecord().offset(15));
  w.literal(0);
  w.end_of_block(true, false);
  return {"lz-pending", w.finish_item(), records + 1};
}

Case ppm_pending(int64_t records) {
  ppm::PpmEncoder e;
  Bytes packed;
  e.begin_block(&packed, true, 8, 1);
  e.filter_record(FilterRecord().number(1).offset(15).code(static_program()).whole());
  Bytes again = FilterRecord().offset(15).whole();
  for (int64_t i = 0; i < records; i++) e.filter_record(again);
  e.literal(0);
  e.end_of_data();
  return {"ppm-pending", packed, records + 1};
}

// 259-byte runs of one byte value: hundreds of KB of output per byte of input.
void ppm_runs(ppm::PpmEncoder& e, int64_t runs) {
  e.literal(0);
  for (int64_t i = 0; i < runs; i++) e.run(259);
}

Case ppm_bomb(int64_t runs) {
  ppm::PpmEncoder e;
  Bytes packed;
  e.begin_block(&packed, true, 8, 1);
  ppm_runs(e, runs);
  e.end_of_data();
  return {"ppm-bomb", packed, 0};
}

Case ppm_credit(int64_t runs) {
  ppm::PpmEncoder e;
  Bytes packed;
  e.begin_block(&packed, true, 8, 1);
  ppm_runs(e, runs);
  const int64_t records = 50;
  e.filter_record(FilterRecord().number(1).offset(0).code(budget_program()).whole());
  Bytes again = FilterRecord().offset(0).whole();
  for (int64_t i = 1; i < records; i++) e.filter_record(again);
  e.literal(0);
  e.end_of_data();
  return {"ppm-credit", packed, records};
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Result {
  double seconds;
  int64_t written;
  int64_t pending;
};

// Decodes in a child; the parent gets the figures through a pipe and the peak memory from
// the child's resource usage.
void run_case(const Case& c) {
  int fds[2];
  if (pipe(fds) != 0) return;
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    lztest::MemoryUnpacker unpacker(true, false);
    double start = cpu_seconds();
    lztest::DecodedItem item = unpacker.unpack(c.packed, int64_t(1) << 40, false);
    Result r;
    r.seconds = cpu_seconds() - start;
    r.written = item.written;
    r.pending = 0;
    for (int32_t i = 0; i < unpacker.unpacker().pending_filters.size; i++)
      r.pending += unpacker.unpacker().pending_filters[i] != nullptr;
    if (write(fds[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result r{};
  bool got = read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  double kb = double(c.packed.size()) / 1024.0;
  if (!got) {
    printf("%-12s %10zu %9lld  failed (status %d)\n", c.name.c_str(), c.packed.size(), (long long)c.records, status);
    return;
  }
  printf("%-12s %10zu %9lld %10lld %9lld %9.3f %12.1f %10.2f %9ld\n", c.name.c_str(), c.packed.size(),
         (long long)c.records, (long long)r.written, (long long)r.pending, r.seconds, r.seconds * 1000.0 / kb,
         r.written > 0 ? r.seconds * 1e9 / double(r.written) : 0.0, usage.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1;
  std::vector<std::string> only;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
      scale = atof(argv[++i]);
    else
      only.push_back(argv[i]);
  }
  auto count = [&](int64_t n) { return int64_t(double(n) * scale); };
  struct Entry {
    const char* name;
    Case (*build)(int64_t);
    int64_t records;
  };
  // Record counts that keep each case of the unprotected decoder under a minute.
  const Entry entries[] = {
      {"lz-steps", lz_steps, 400},     {"ppm-steps", ppm_steps, 200},      {"lz-native", lz_native, 2000},
      {"lz-chain", lz_chain, 2000},    {"lz-pending", lz_pending, 40000}, {"ppm-pending", ppm_pending, 40000},
      {"ppm-bomb", ppm_bomb, 100000},  {"ppm-credit", ppm_credit, 100000},
  };
  printf("%-12s %10s %9s %10s %9s %9s %12s %10s %9s\n", "case", "input B", "records", "output B", "pending", "CPU s",
         "ms per KB", "ns per B", "peak MiB");
  for (const Entry& e : entries) {
    if (!only.empty()) {
      bool wanted = false;
      for (const std::string& o : only) wanted |= o == e.name;
      if (!wanted) continue;
    }
    run_case(e.build(count(e.records)));
  }
  return 0;
}
