// The percentage shown by the progress bar: `done` of `total` bytes of the current volume.
#pragma once

#include <stdint.h>

// 0 for a total of 0, 100 beyond the total. Above 1,000,000 both values are scaled down by
// 256 first, so that done * 100 cannot overflow for any file size.
inline int progress_percent(uint64_t total, uint64_t done) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  // done * 100 / total by shifts and subtractions: the quotient is at most 100, so seven
  // steps find it, and a 32-bit build needs no 64-bit division from the compiler's runtime.
  uint64_t rest = done * 100;
  int percent = 0;
  for (int k = 6; k >= 0; k--) {
    const uint64_t step = total << k;
    if (step >> k == total && step <= rest) {
      rest -= step;
      percent += 1 << k;
    }
  }
  return percent;
}
