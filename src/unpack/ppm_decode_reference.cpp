// The reference form of PpmModel::decode_char: the coding steps of ppm_coding.h driving
// the range decoder, exactly as the encoder drives them. The installer decodes through the
// fast form (ppm_fast_decode.cpp); this one is the yardstick that the tests hold it to, so
// it is compiled for size.
#include "unpack/ppm_coding.h"
#include "unpack/ppm_model.h"

int PpmModel::decode_char() { return ppm::code_char(*this, coder, 0); }
