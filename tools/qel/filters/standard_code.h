// Byte code that the decoder recognises as one of its standard filters.
//
// The decoder knows the standard filters only by the length and CRC-32 of their byte code
// (and, like any program, by a first byte that is the XOR of the others). The code made
// here has exactly that length, checksum byte and CRC: zero bytes, with the last few bytes
// solved for so that the CRC comes out right.
#pragma once

#include <stdint.h>

#include <vector>

// number: filter_e8 .. filter_upcase (unpack/filter_vm.h).
const std::vector<uint8_t>& standard_filter_code(uint32_t number);
