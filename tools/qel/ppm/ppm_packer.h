// The PPM encoder as an ItemPacker of the archive writer (the text method, -mt).
#pragma once

#include <memory>

#include "qel/writer/packer.h"

namespace qel::writer {

struct PpmSettings {
  int order = 8;    // 2..16, 19..64 in steps of 3
  int memory = 64;  // model memory in MiB (1..256); the installer needs as much
};

std::unique_ptr<ItemPacker> make_ppm_packer(const PpmSettings& settings);

}  // namespace qel::writer
