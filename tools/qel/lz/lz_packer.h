// The LZ encoder as an ItemPacker of the archive writer.
#pragma once

#include <memory>

#include "qel/writer/packer.h"

namespace qel::writer {

// Levels 1 (fastest) to 5 (best).
std::unique_ptr<ItemPacker> make_lz_packer(int level);

}  // namespace qel::writer
