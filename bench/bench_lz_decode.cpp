// Decoding speed of the LZ decoder, in memory: packed data is decoded repeatedly and the
// best run gives the throughput in MB/s of unpacked output (1 MB = 10^6 bytes), by the
// thread's CPU time (steady on a shared machine) and by the wall clock. The output is
// discarded and no CRC is computed, so the figure is the decoder's alone.
//
//   bench_lz_decode FILE [--plain] [--runs N]
//       decodes the packed data of one item read from FILE
//   bench_lz_decode --make FILE [MIB]
//       writes a synthetic stream of about MIB MiB output
//   bench_lz_decode --peers [--level N] [--rounds R] [--streams DIR] [files...]
//       packs each file (default: build/corpus/{pe.bin,text.txt,mixed.tar}) with the LZ
//       encoder at level N (default 5), zlib -9 and libdeflate -12, then decodes the three
//       in turns, R rounds (default 12), and prints the best CPU-time throughput of each
//       and its ratio to zlib's inflate. The peers run in the same rounds, so the ratios
//       hold on a busy machine. With --streams, the encoder's output is kept in DIR and
//       read back on later runs, so that two builds of the decoder see the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qel/lz/lz_encoder.h"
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

std::vector<uint8_t> read_file(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Times one call of f by CPU time; returns the smaller of that and `best`.
template <typename F>
double best_of(double best, F f) {
  double c0 = cpu_seconds();
  f();
  return std::min(best, cpu_seconds() - c0);
}

int compare_peers(int argc, char** argv) {
  int level = 5, rounds = 12;
  std::string streams;
  std::vector<std::string> files;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      level = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--streams") == 0 && i + 1 < argc) {
      streams = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty())
    for (const char* f : {"pe.bin", "text.txt", "mixed.tar"}) files.push_back(std::string("build/corpus/") + f);

  for (const std::string& file : files) {
    bool ok;
    std::vector<uint8_t> data = read_file(file, &ok);
    if (!ok) {
      fprintf(stderr, "bench_lz_decode: cannot read %s (run bench/make_corpus.sh)\n", file.c_str());
      return 1;
    }
    const size_t size = data.size();

    // The encoder's stream, kept under DIR/<file name>.m<level> when --streams is given.
    std::vector<uint8_t> qel;
    std::string kept;
    if (!streams.empty()) {
      kept = streams + "/" + file.substr(file.find_last_of('/') + 1) + ".m" + std::to_string(level);
      qel = read_file(kept, &ok);
      if (!ok) qel.clear();
    }
    if (qel.empty()) {
      LzOptions options;
      options.level = level;
      LzEncoder encoder(options);
      qel = encoder.encode_item(data.data(), size);
      if (!kept.empty()) {
        std::ofstream out(kept, std::ios::binary);
        out.write(reinterpret_cast<const char*>(qel.data()), static_cast<std::streamsize>(qel.size()));
      }
    }

    uLongf zcap = compressBound(size);
    std::vector<uint8_t> zpacked(zcap);
    compress2(zpacked.data(), &zcap, data.data(), size, 9);
    zpacked.resize(zcap);

    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    std::vector<uint8_t> dpacked(libdeflate_deflate_compress_bound(c, size));
    dpacked.resize(libdeflate_deflate_compress(c, data.data(), size, dpacked.data(), dpacked.size()));
    libdeflate_free_compressor(c);

    // Every decoder must give the data back before it is timed.
    bool checked[4];
    {
      lztest::MemoryUnpacker fast_check(true, true), plain_check(false, true);
      checked[0] = fast_check.unpack(qel, static_cast<int64_t>(size), false).output == data;
      checked[1] = plain_check.unpack(qel, static_cast<int64_t>(size), false).output == data;
    }
    std::vector<uint8_t> out(size);
    uLongf zn = size;
    checked[2] = uncompress(out.data(), &zn, zpacked.data(), zpacked.size()) == Z_OK && out == data;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::fill(out.begin(), out.end(), 0);
    checked[3] = libdeflate_deflate_decompress(d, dpacked.data(), dpacked.size(), out.data(), size, nullptr) ==
                     LIBDEFLATE_SUCCESS &&
                 out == data;

    lztest::MemoryUnpacker fast(true, false), plain(false, false);
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int r = 0; r < rounds; r++) {
      best[0] = best_of(best[0], [&] { fast.unpack(qel, static_cast<int64_t>(size), false); });
      best[2] = best_of(best[2], [&] {
        uLongf n = size;
        uncompress(out.data(), &n, zpacked.data(), zpacked.size());
      });
      best[3] = best_of(best[3], [&] {
        libdeflate_deflate_decompress(d, dpacked.data(), dpacked.size(), out.data(), size, nullptr);
      });
      // The reference paths are slower and only a yardstick: every third round.
      if (r % 3 == 0) best[1] = best_of(best[1], [&] { plain.unpack(qel, static_cast<int64_t>(size), false); });
    }
    libdeflate_free_decompressor(d);

    const std::string lv = "qel -m" + std::to_string(level);
    const std::string names[4] = {lv + ", fast paths", lv + ", plain paths", "zlib inflate (-9)", "libdeflate (-12)"};
    const size_t packed[4] = {qel.size(), qel.size(), zpacked.size(), dpacked.size()};
    printf("\n%s: %zu bytes, %d rounds\n", file.c_str(), size, rounds);
    printf("  %-26s %10s %7s %10s %11s\n", "decoder", "packed", "ratio", "MB/s CPU", "vs inflate");
    for (int i = 0; i < 4; i++) {
      printf("  %-26s %10zu %7.3f %10.1f %10.0f%%%s\n", names[i].c_str(), packed[i],
             static_cast<double>(size) / packed[i], size / best[i] / 1e6, 100.0 * best[2] / best[i],
             checked[i] ? "" : "  ROUND TRIP FAILED");
    }
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "--make") == 0) return make_stream(argv[2], argc > 3 ? atoi(argv[3]) : 64);
  if (argc >= 2 && strcmp(argv[1], "--peers") == 0) return compare_peers(argc, argv);
  if (argc < 2) {
    fprintf(stderr, "usage: bench_lz_decode FILE [--plain] [--runs N] | --make FILE [MIB] |\n"
            "       bench_lz_decode --peers [--level N] [--rounds R] [--streams DIR] [files...]\n");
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
