// Random bytes from the operating system, for salts and other values that must not repeat.
#pragma once

#include <stddef.h>

namespace qel {

// Fills `size` bytes; false when the system source failed (the bytes are then undefined).
bool fill_random_bytes(void* out, size_t size);

}  // namespace qel
