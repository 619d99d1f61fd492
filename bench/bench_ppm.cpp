// PPM blocks beside LZ and xz: packed size, ratio and decoding speed on one file.
//
//   bench_ppm [FILE] [--settings 6:16,8:64,16:128] [--runs N]
//
// FILE defaults to build/corpus/text.txt (bench/make_corpus.sh). Each PPM setting
// (ORDER:MIB) packs the file as one item with the PPM packer of `qel a -mt`; the LZ encoder
// packs it at level 5 and xz (liblzma) at preset 9. Every stream is then decoded N times
// (default 3) in memory, the installer's decoder for PPM and LZ, liblzma for xz; the best
// run gives MB/s of unpacked output (1 MB = 10^6 bytes) by the thread's CPU time. Encoding
// speed is shown too (one run).
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qel/lz/lz_encoder.h"
#include "qel/ppm/ppm_packer.h"
#include "support/lz_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double best_of(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    double start = cpu_seconds();
    work();
    double t = cpu_seconds() - start;
    if (t < best) best = t;
  }
  return best;
}

void row(const std::string& name, size_t size, size_t packed, double encode_s, double decode_s) {
  printf("%-14s %12zu %8.4f %10.2f %10.2f\n", name.c_str(), packed, static_cast<double>(packed) / size,
         size / encode_s / 1e6, size / decode_s / 1e6);
}

void decode_unpacker(const Bytes& packed, const Bytes& data) {
  lztest::MemoryUnpacker check;
  if (check.unpack(packed, static_cast<int64_t>(data.size()), false).output != data) {
    fprintf(stderr, "bench_ppm: the decoder does not give back the input\n");
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string file = "build/corpus/text.txt";
  std::string settings = "6:16,8:64,16:128";
  int runs = 3;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--settings" && i + 1 < argc)
      settings = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      runs = atoi(argv[++i]);
    else
      file = a;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fprintf(stderr, "bench_ppm: cannot read %s (make it with bench/make_corpus.sh)\n", file.c_str());
    return 1;
  }
  const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  printf("%s: %zu bytes\n", file.c_str(), data.size());
  printf("%-14s %12s %8s %10s %10s\n", "method", "packed", "ratio", "enc MB/s", "dec MB/s");

  lztest::MemoryUnpacker decoder(true, false);
  auto unpacker_speed = [&](const Bytes& packed) {
    return best_of(runs, [&] { decoder.unpack(packed, static_cast<int64_t>(data.size()), false); });
  };

  size_t from = 0;
  while (from < settings.size()) {
    size_t comma = settings.find(',', from);
    if (comma == std::string::npos) comma = settings.size();
    std::string one = settings.substr(from, comma - from);
    from = comma + 1;
    int order = atoi(one.c_str());
    size_t colon = one.find(':');
    int mib = colon == std::string::npos ? 64 : atoi(one.c_str() + colon + 1);
    Bytes packed;
    double enc = best_of(1, [&] {
      struct Sink : qel::writer::PackedSink {
        Bytes* out;
        void write(const uint8_t* p, size_t n) override { out->insert(out->end(), p, p + n); }
      } sink;
      sink.out = &packed;
      packed.clear();
      qel::writer::PpmSettings ppm_settings;
      ppm_settings.order = order;
      ppm_settings.memory = mib;
      auto packer = qel::writer::make_ppm_packer(ppm_settings);
      packer->begin_item(false);
      // In parts, as the archive writer hands them over.
      for (size_t at = 0; at < data.size(); at += 1u << 20)
        packer->pack(data.data() + at, std::min<size_t>(1u << 20, data.size() - at), sink);
      packer->end_item(sink);
    });
    decode_unpacker(packed, data);
    row("ppm -mt" + one, data.size(), packed.size(), enc, unpacker_speed(packed));
  }

  {
    Bytes packed;
    double enc = best_of(1, [&] {
      LzOptions options;
      options.level = 5;
      options.threads = 1;
      LzEncoder encoder(options);
      packed = encoder.encode_item(data.data(), data.size());
    });
    decode_unpacker(packed, data);
    row("lz -m5", data.size(), packed.size(), enc, unpacker_speed(packed));
  }

  {
    Bytes packed(lzma_stream_buffer_bound(data.size()));
    size_t out_pos = 0;
    double enc = best_of(1, [&] {
      out_pos = 0;
      if (lzma_easy_buffer_encode(9, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), packed.data(), &out_pos,
                                  packed.size()) != LZMA_OK) {
        fprintf(stderr, "bench_ppm: xz failed\n");
        exit(1);
      }
    });
    packed.resize(out_pos);
    Bytes out(data.size());
    double dec = best_of(runs, [&] {
      uint64_t limit = UINT64_MAX;
      size_t in_pos = 0, pos = 0;
      if (lzma_stream_buffer_decode(&limit, 0, nullptr, packed.data(), &in_pos, packed.size(), out.data(), &pos,
                                    out.size()) != LZMA_OK)
        exit(1);
    });
    row("xz -9", data.size(), packed.size(), enc, dec);
  }
  return 0;
}
