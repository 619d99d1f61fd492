// Decoding speed of the LZ decoder, in memory: the packed data of one item is read from a
// file and decoded repeatedly; the best run gives the throughput in MB/s of unpacked
// output (1 MB = 10^6 bytes), by the thread's CPU time (steady on a shared machine) and by
// the wall clock. The output is discarded and no CRC is computed, so the figure is the
// decoder's alone.
//
//   bench_lz_decode FILE [--plain] [--runs N]
//   bench_lz_decode --make FILE [MIB]   writes a synthetic stream of about MIB MiB output
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/lz_decode.h"
#include "support/lz_random_stream.h"
#include "support/lz_stream_writer.h"

namespace {

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Mostly literals and short-range matches over a text-like alphabet: in the range of real
// data, unlike the random streams of the tests. The symbols are written twice: first with
// flat codes to count them, then with Huffman codes for those counts.
std::vector<uint8_t> write_synthetic(lztest::LzStreamWriter& w, size_t target) {
  std::mt19937 rng(2024);
  while (w.expected.size() < target) {
    int what = static_cast<int>(rng() % 10);
    if (what < 6) {
      w.literal(static_cast<uint8_t>(' ' + rng() % 64));
    } else if (what < 9) {
      uint32_t dist = 1 + static_cast<uint32_t>(rng() % (what == 8 ? 0x100000 : 4000));
      w.match(3 + static_cast<uint32_t>(rng() % 40), dist);
    } else {
      w.rep(static_cast<int>(rng() % 4), 2 + static_cast<uint32_t>(rng() % 20));
    }
  }
  w.end_of_block(true, false);
  return w.finish_item();
}

int make_stream(const char* path, int mib) {
  const size_t target = static_cast<size_t>(mib) << 20;
  lztest::LzStreamWriter flat;
  flat.tables(lztest::uniform_lengths());
  write_synthetic(flat, target);
  std::vector<uint8_t> lengths;
  for (const lztest::PrefixCode* c : {&flat.main, &flat.dist, &flat.lowdist, &flat.replen}) {
    std::vector<uint8_t> l = lztest::huffman_lengths(c->uses);
    lengths.insert(lengths.end(), l.begin(), l.end());
  }
  lztest::LzStreamWriter w;
  w.tables(lengths);
  std::vector<uint8_t> bytes = write_synthetic(w, target);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    fprintf(stderr, "bench_lz_decode: cannot write %s\n", path);
    return 1;
  }
  printf("%s: %zu packed bytes, %zu unpacked\n", path, bytes.size(), w.expected.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "--make") == 0) return make_stream(argv[2], argc > 3 ? atoi(argv[3]) : 64);
  if (argc < 2) {
    fprintf(stderr, "usage: bench_lz_decode FILE [--plain] [--runs N] | --make FILE [MIB]\n");
    return 2;
  }
  bool fast = true;
  int runs = 5;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--plain") == 0) fast = false;
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = atoi(argv[++i]);
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "bench_lz_decode: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  lztest::MemoryUnpacker decoder(fast, false);
  double best_cpu = 1e30, best_wall = 1e30;
  int64_t unpacked = 0;
  for (int r = 0; r < runs; r++) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    lztest::DecodedItem item = decoder.unpack(packed, INT64_MAX, false);
    double c1 = cpu_seconds();
    auto t1 = std::chrono::steady_clock::now();
    unpacked = item.written;
    best_cpu = std::min(best_cpu, c1 - c0);
    best_wall = std::min(best_wall, std::chrono::duration<double>(t1 - t0).count());
  }
  printf("%s decode (%s paths): %zu -> %lld bytes, %.1f MB/s CPU, %.1f MB/s wall\n", argv[1],
         fast ? "fast" : "plain", packed.size(), static_cast<long long>(unpacked),
         unpacked / best_cpu / 1e6, unpacked / best_wall / 1e6);
  return 0;
}
