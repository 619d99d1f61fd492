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
  return static_cast<int>(done * 100 / total);
}
