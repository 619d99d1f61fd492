// Decoding of the encoded Unicode form of a file name.
#pragma once

#include <stdint.h>

#include "platform/types.h"

// `oem` holds the OEM name, zero-padded to at least `limit` bytes; `encoded` the bytes
// after the name's zero byte. Writes at most limit - 1 characters and a terminator.
void decode_unicode_name(const uint8_t* oem, const uint8_t* encoded, int encoded_size, wchar16* out, int limit);
