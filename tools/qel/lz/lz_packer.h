// The LZ encoder as an ItemPacker of the archive writer.
#pragma once

#include <stddef.h>

#include <memory>

#include "qel/writer/packer.h"

namespace qel::writer {

// Items are packed in parts of this size, so that a file of any size needs no more memory
// than one part and the encoder's window.
constexpr size_t kLzPartSize = 16u << 20;

// Levels 1 (fastest) to 5 (best); `filters`: transform executables, images, sound and
// tables before they are coded (one filter record state for all the packer's items).
// `part_size` (a multiple of LzEncoder::kBatchSize) is changed only by tests.
std::unique_ptr<ItemPacker> make_lz_packer(int level, bool filters, size_t part_size = kLzPartSize);

}  // namespace qel::writer
