#include "archive/unicode_name.h"

// The encoded form: the first byte is the high byte used by operations 1 and 3; then a
// flag byte supplies four 2-bit operations, each followed by its operands:
//   0  one byte: the character
//   1  one byte: the character plus high * 256
//   2  two bytes: a little-endian 16-bit character
//   3  a length byte L; with its top bit set a correction byte C follows and (L & 0x7F) + 2
//      characters are ((oem[i] + C) & 0xFF) + high * 256, else L + 2 characters are oem[i]
//      unchanged, i being the output position.
void decode_unicode_name(const uint8_t* oem, const uint8_t* encoded, int encoded_size, wchar16* out, int limit) {
  int in = 0;
  int pos = 0;
  if (encoded_size <= 0 || limit <= 0) {
    if (limit > 0) out[0] = 0;
    return;
  }
  unsigned high = encoded[in++];
  unsigned flags = 0;
  int flag_bits = 0;
  while (in < encoded_size && pos < limit) {
    if (flag_bits == 0) {
      flags = encoded[in++];
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        if (in >= encoded_size) break;
        out[pos++] = encoded[in++];
        break;
      case 1:
        if (in >= encoded_size) break;
        out[pos++] = static_cast<wchar16>(encoded[in++] + (high << 8));
        break;
      case 2:
        if (in + 1 >= encoded_size) {
          in = encoded_size;
          break;
        }
        out[pos++] = static_cast<wchar16>(encoded[in] | encoded[in + 1] << 8);
        in += 2;
        break;
      case 3: {
        if (in >= encoded_size) break;
        unsigned length = encoded[in++];
        if (length & 0x80) {
          if (in >= encoded_size) break;
          unsigned correction = encoded[in++];
          for (length = (length & 0x7F) + 2; length > 0 && pos < limit; length--, pos++)
            out[pos] = static_cast<wchar16>(((oem[pos] + correction) & 0xFF) + (high << 8));
        } else {
          for (length += 2; length > 0 && pos < limit; length--, pos++) out[pos] = oem[pos];
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flag_bits -= 2;
  }
  // The limit counts the terminator: a name that filled it is cut to limit - 1 characters.
  if (pos >= limit) pos = limit - 1;
  out[pos] = 0;
}
