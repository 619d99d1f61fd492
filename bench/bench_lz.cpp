// The LZ encoder beside its peers, on each part of the benchmark corpus (bench/make_corpus.sh):
// compressed size, ratio, compression speed at every level, and decompression speed of the
// installer's decoder alone in memory, next to zlib (gzip -9), libdeflate at its best level,
// zstd -19 with a 4 MiB long-distance window, and xz -9.
//
// Usage: bench_lz [--threads N] [--levels 1,2,...] [--peers 0|1] [files...]
// Without files it reads build/corpus/{pe.bin,text.txt,mixed.tar}.
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qel/lz/lz_encoder.h"
#include "support/lz_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Elapsed wall time since `t`, in seconds, as a double.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs `f` until at least `min_time` seconds have passed (at least once); returns seconds per run.
double time_runs(const std::function<void()>& f, double min_time = 0.3) {
  // The do-while runs `f` at least once even when `min_time` is 0. The result is the mean over all
  // runs: at 0.12 s per run, three runs pass 0.3 s and the function returns about 0.12.
  int runs = 0;
  Clock::time_point t0 = Clock::now();
  do {
    f();
    runs++;
  } while (seconds_since(t0) < min_time);
  return seconds_since(t0) / runs;
}

// One table row. `comp_s` is a single timed compression, `decomp_s` the mean seconds per
// decompression from time_runs, and `ok` records whether the round trip reproduced the input.
struct Row {
  std::string name;
  size_t packed;
  double comp_s;
  double decomp_s;
  bool ok;
};

// The ratio is original size over packed size, and both speeds divide the original size in
// 10^6-byte units by seconds, so decompression speed counts output bytes.
void print_rows(const std::string& file, size_t size, const std::vector<Row>& rows) {
  std::printf("\n%s: %zu bytes\n", file.c_str(), size);
  std::printf("  %-60s %12s %7s %10s %11s %s\n", "method", "packed", "ratio", "comp MB/s", "decomp MB/s", "");
  for (const Row& r : rows) {
    double mb = size / 1e6;
    std::printf("  %-60s %12zu %7.3f %10.2f %11.1f %s\n", r.name.c_str(), r.packed,
                static_cast<double>(size) / r.packed, mb / r.comp_s, mb / r.decomp_s,
                r.ok ? "" : "ROUND TRIP FAILED");
  }
  std::fflush(stdout);
}

Row bench_qel(const Bytes& data, int level, int threads) {
  Row r;
  // The block, header and delta figures from the encoder's stats are appended to this name below.
  r.name = "qel -m" + std::to_string(level) + (threads > 1 ? " (2 threads)" : "");
  LzOptions options;
  options.level = level;
  options.threads = threads;
  Bytes packed;
  Clock::time_point t0 = Clock::now();
  {
    LzEncoder encoder(options);
    packed = encoder.encode_item(data.data(), data.size());
    LzStats st = encoder.stats();
    r.name += " [" + std::to_string(st.blocks) + " blocks, " + std::to_string(st.header_bits / 8) + " B headers, " +
              std::to_string(st.delta_headers) + " delta]";
  }
  r.comp_s = seconds_since(t0);
  r.packed = packed.size();
  {
    // Correctness is checked once with an unpacker built with different flags from the timed one,
    // so the check adds nothing to the decompression timing.
    lztest::MemoryUnpacker check(true, true);
    r.ok = check.unpack(packed, static_cast<int64_t>(data.size()), false).output == data;
  }
  lztest::MemoryUnpacker dec(true, false);
  // The same unpacker is reused for every timed run.
  r.decomp_s = time_runs([&] { dec.unpack(packed, static_cast<int64_t>(data.size()), false); });
  return r;
}

Row bench_zlib(const Bytes& data) {
  // `ok` starts false and is set only by the output comparison at the end.
  Row r{"zlib -9 (gzip -9)", 0, 0, 0, false};
  // `cap` goes in as the buffer capacity, and compress2 overwrites it with the compressed length,
  // which then sizes `packed`.
  uLongf cap = compressBound(data.size());
  Bytes packed(cap);
  Clock::time_point t0 = Clock::now();
  compress2(packed.data(), &cap, data.data(), data.size(), 9);
  r.comp_s = seconds_since(t0);
  packed.resize(cap);
  r.packed = cap;
  Bytes out(data.size());
  r.decomp_s = time_runs([&] {
    // `n` is reset on each run because uncompress overwrites it with the length it produced.
    uLongf n = out.size();
    uncompress(out.data(), &n, packed.data(), packed.size());
  });
  // `out` holds the output of the last timed run.
  r.ok = out == data;
  return r;
}

Row bench_libdeflate(const Bytes& data) {
  Row r{"libdeflate -12", 0, 0, 0, false};
  // Compression level 12 is the highest that libdeflate accepts.
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  Bytes packed(libdeflate_deflate_compress_bound(c, data.size()));
  Clock::time_point t0 = Clock::now();
  // The library returns 0 when the output does not fit; the bound above sizes the buffer so that
  // it does.
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), packed.data(), packed.size());
  r.comp_s = seconds_since(t0);
  libdeflate_free_compressor(c);
  packed.resize(n);
  r.packed = n;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(data.size());
  r.decomp_s = time_runs([&] {
    libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), nullptr);
  });
  libdeflate_free_decompressor(d);
  r.ok = out == data;
  return r;
}

Row bench_zstd(const Bytes& data) {
  Row r{"zstd -19 --long=22", 0, 0, 0, false};
  ZSTD_CCtx* c = ZSTD_createCCtx();
  // A window log of 22 gives a 4 MiB window, and long-distance matching lets matches reach back
  // across the whole of it.
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 22);
  ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
  Bytes packed(ZSTD_compressBound(data.size()));
  Clock::time_point t0 = Clock::now();
  size_t n = ZSTD_compress2(c, packed.data(), packed.size(), data.data(), data.size());
  r.comp_s = seconds_since(t0);
  ZSTD_freeCCtx(c);
  packed.resize(n);
  r.packed = n;
  Bytes out(data.size());
  ZSTD_DCtx* d = ZSTD_createDCtx();
  r.decomp_s = time_runs([&] { ZSTD_decompressDCtx(d, out.data(), out.size(), packed.data(), packed.size()); });
  ZSTD_freeDCtx(d);
  r.ok = out == data;
  return r;
}

Row bench_xz(const Bytes& data) {
  Row r{"xz -9", 0, 0, 0, false};
  Bytes packed(lzma_stream_buffer_bound(data.size()));
  size_t n = 0;
  Clock::time_point t0 = Clock::now();
  // Preset 9 with a CRC64 check; `n` starts at 0 and receives the packed length.
  lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), packed.data(), &n, packed.size());
  r.comp_s = seconds_since(t0);
  packed.resize(n);
  r.packed = n;
  Bytes out(data.size());
  r.decomp_s = time_runs([&] {
    // The memory limit is set to unlimited, and both positions start at 0 on each run because the
    // decoder advances them.
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &in_pos, packed.size(), out.data(),
                                             &out_pos, out.size());
    // On a decoding error `out` is emptied, so the comparison after timing fails and the row is
    // marked.
    if (ret != LZMA_OK) out.clear();
  });
  r.ok = out == data;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // By default the encoder runs with 2 threads at levels 1 to 5, and the peer libraries are
  // included.
  int threads = 2;
  bool peers = true;
  std::vector<int> levels = {1, 2, 3, 4, 5};
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--peers" && i + 1 < argc) {
      // "--peers 0" leaves only this encoder's rows.
      peers = std::atoi(argv[++i]) != 0;
    } else if (a == "--levels" && i + 1 < argc) {
      levels.clear();
      for (const char* p = argv[++i]; *p; p++) {
        // The same digit filter as in bench_filters: only the characters 1 to 5 become levels.
        if (*p >= '1' && *p <= '5') levels.push_back(*p - '0');
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    for (const char* f : {"pe.bin", "text.txt", "mixed.tar"}) files.push_back(std::string("build/corpus/") + f);
  }
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bench_lz: cannot read %s (run bench/make_corpus.sh)\n", file.c_str());
      return 1;
    }
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Row> rows;
    // This encoder's rows come first in level order, followed by zlib, libdeflate, zstd and xz;
    // each file's table is printed once all of its rows are done.
    for (int level : levels) rows.push_back(bench_qel(data, level, threads));
    if (peers) {
      rows.push_back(bench_zlib(data));
      rows.push_back(bench_libdeflate(data));
      rows.push_back(bench_zstd(data));
      rows.push_back(bench_xz(data));
    }
    print_rows(file, data.size(), rows);
  }
  return 0;
}
