// Filters on the benchmark corpus (bench/make_corpus.sh): packed size of each file as one
// item with filters off and on, at the given LZ levels, each result decoded back and
// compared; beside xz -9 with and without its x86 branch filter.
//
// Usage: bench_filters [--levels 3,5] [files...]
// Without files it reads build/corpus/{pe.bin,text.txt,mixed.tar}.
#include <lzma.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qel/filters/filter_encoder.h"
#include "support/lz_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the byte count of `data` packed as one xz stream at preset 9 with a CRC32 check, or 0
// when the encoder reports anything other than LZMA_OK.
size_t xz_size(const Bytes& data, bool x86) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 9);
  lzma_filter filters[3];
  int n = 0;
  // Filters apply in array order, so the x86 branch filter transforms the data before LZMA2 sees
  // it; the array holds two filters plus the terminator.
  if (x86) filters[n++] = lzma_filter{LZMA_FILTER_X86, nullptr};
  filters[n++] = lzma_filter{LZMA_FILTER_LZMA2, &options};
  // An id of LZMA_VLI_UNKNOWN ends the chain, so it has to follow the last real filter.
  filters[n] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
  // Sized to liblzma's worst-case bound, so the single-call encoder cannot run out of room; `pos`
  // receives the number of bytes written.
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), out.data(), &pos,
                                out.size()) != LZMA_OK)
    return 0;
  return pos;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> levels = {3, 5};
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--levels" && i + 1 < argc) {
      levels.clear();
      // Each digit from 1 to 5 in the argument becomes a level and every other character is
      // skipped: "3,5" gives {3, 5}, and "39" gives {3}.
      for (const char* p = argv[++i]; *p; p++)
        if (*p >= '1' && *p <= '5') levels.push_back(*p - '0');
    } else {
      files.push_back(a);
    }
  }
  if (files.empty())
    for (const char* f : {"pe.bin", "text.txt", "mixed.tar"}) files.push_back(std::string("build/corpus/") + f);

  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bench_filters: cannot read %s (run bench/make_corpus.sh)\n", file.c_str());
      return 1;
    }
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("\n%s: %zu bytes\n", file.c_str(), data.size());
    std::vector<FilterBlock> plan = plan_filters(data.data(), data.size());
    size_t covered = 0;
    // Sums the planned block lengths; this figure is reported only and does not steer encoding.
    for (const FilterBlock& b : plan) covered += b.length;
    std::printf("  filter blocks: %zu covering %zu bytes\n", plan.size(), covered);
    for (int level : levels) {
      // Each level is encoded twice with a fresh encoder, filters off and then on, so the two
      // sizes differ only by the filter blocks.
      for (bool on : {false, true}) {
        LzOptions options;
        options.level = level;
        LzEncoder encoder(options);
        // A new record state per run keeps filter definitions from one encode out of the next.
        FilterRecordState state;
        auto t0 = std::chrono::steady_clock::now();
        Bytes packed = encode_item_with_filters(encoder, data.data(), data.size(), false, on, state);
        // Only encoding is timed; the decode check after it is not.
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lztest::MemoryUnpacker decoder;
        // The decoder is limited to the original size, and its whole output is compared with the
        // input; a mismatch marks the row instead of stopping the run.
        lztest::DecodedItem out = decoder.unpack(packed, int64_t(data.size()), false);
        // Speed is input bytes, in units of 10^6, per second of encoding.
        std::printf("  -m%d filters %-3s %12zu  ratio %.3f  %6.2f MB/s  %s\n", level, on ? "on" : "off", packed.size(),
                    double(data.size()) / double(packed.size()), data.size() / 1e6 / s,
                    out.output == data ? "" : "ROUND TRIP FAILED");
      }
    }
    // Both xz results are printed as reference rows beneath the encoder's own.
    size_t plain = xz_size(data, false), x86 = xz_size(data, true);
    std::printf("  xz -9              %12zu  ratio %.3f\n", plain, double(data.size()) / double(plain));
    std::printf("  xz --x86 -9        %12zu  ratio %.3f\n", x86, double(data.size()) / double(x86));
  }
  return 0;
}
