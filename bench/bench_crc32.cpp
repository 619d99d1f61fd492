// CRC-32 throughput: our fast path (and the paths behind it), the bytewise reference and
// zlib's crc32(), on the same buffers in one run. Prints MB/s (10^6 bytes per second),
// best of three timings per cell.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <random>
#include <vector>

#include "extract/crc32.h"

// zlib declares a crc32 of its own; ours is taken by address before that header comes in.
static uint32_t (*const our_crc32)(uint32_t, const void*, size_t) = crc32;

#ifdef QEL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Runs `f` over the buffer until about `budget` bytes have passed, three times; returns
// the best throughput in MB/s. `sink` keeps the results alive.
template <typename F>
double measure(const std::vector<uint8_t>& buffer, double budget, uint32_t& sink, F f) {
  size_t rounds = static_cast<size_t>(budget / buffer.size());
  if (rounds == 0) rounds = 1;
  double best = 0;
  for (int attempt = 0; attempt < 3; attempt++) {
    Clock::time_point start = Clock::now();
    for (size_t r = 0; r < rounds; r++) sink ^= f(buffer.data(), buffer.size());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double rate = static_cast<double>(rounds) * buffer.size() / seconds / 1e6;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main() {
  const size_t sizes[] = {64, 100, 256, 4096, 65536, 1 << 20, 64u << 20};
  std::mt19937 generator(12345);
  uint32_t sink = 0;
  printf("carry-less multiplication: %s\n", crc32_clmul_supported() ? "yes" : "no");
  printf("%10s %12s %12s %12s %12s %12s %8s\n", "size", "crc32", "slicing", "clmul",
         "bytewise", "zlib", "ratio");
  for (size_t size : sizes) {
    std::vector<uint8_t> buffer(size);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(generator());
    uint32_t ours = ~our_crc32(0xFFFFFFFFu, buffer.data(), buffer.size());
    const double fast_budget = 1.0e9, slow_budget = 2.0e8;
    double fast = measure(buffer, fast_budget, sink, [](const uint8_t* p, size_t n) {
      return our_crc32(0xFFFFFFFFu, p, n);
    });
    double slicing = measure(buffer, fast_budget / 2, sink, [](const uint8_t* p, size_t n) {
      return crc32_slicing(0xFFFFFFFFu, p, n);
    });
    double clmul = 0;
    if (crc32_clmul_supported())
      clmul = measure(buffer, fast_budget, sink, [](const uint8_t* p, size_t n) {
        return crc32_clmul(0xFFFFFFFFu, p, n);
      });
    double bytewise = measure(buffer, slow_budget, sink, [](const uint8_t* p, size_t n) {
      return crc32_bytewise(0xFFFFFFFFu, p, n);
    });
    double zlib_rate = 0;
#ifdef QEL_HAVE_ZLIB
    if (static_cast<uint32_t>(::crc32(0, buffer.data(), static_cast<uInt>(size))) != ours) {
      fprintf(stderr, "zlib and our CRC differ at size %zu\n", size);
      return 1;
    }
    zlib_rate = measure(buffer, fast_budget, sink, [](const uint8_t* p, size_t n) {
      return static_cast<uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
    });
#endif
    printf("%10zu %12.0f %12.0f %12.0f %12.0f %12.0f %8.2f\n", size, fast, slicing, clmul,
           bytewise, zlib_rate, zlib_rate > 0 ? fast / zlib_rate : 0.0);
  }
  printf("(MB/s; ratio = crc32 / zlib; checksum %08x)\n", sink);
  return 0;
}
