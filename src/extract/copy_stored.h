// Copying stored items, and decoding packed ones, through the data path.
#pragma once

#include <stdint.h>

class UnpackIO;

// Copies a stored item of `size` unpacked bytes in 64 KiB blocks; reading goes on until
// the packed data ends, but no more than `size` bytes are written.
void copy_stored(UnpackIO* io, int64_t size);
// Decodes one packed item of `unpacked_size` bytes with a fresh decoder (sub-blocks).
void decode_packed_item(UnpackIO* io, int version, bool solid, int64_t unpacked_size);
