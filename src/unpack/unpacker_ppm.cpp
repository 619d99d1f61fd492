// PPM blocks of the Unpacker.
//
// The PPM model is not built yet: a table header that starts a PPM block fails the table
// read, so decoding of the item ends there (the CRC check reports it).
#include "unpack/unpacker.h"

bool Unpacker::ppm_init_block() { return false; }

Unpacker::StepResult Unpacker::ppm_step() { return step_leave; }

void Unpacker::free_ppm() {}
