// The forward transforms that the decoder's standard filters undo.
//
// Each takes the original bytes of one block and returns what goes into the LZ stream in
// their place; running the matching standard filter over that block gives the original
// back. The parameters are the ones the filter record carries (channels, stride, colour
// offset) and, for the x86 and Itanium transforms, the block's offset in the item, which
// the decoder hands the filter as R6.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Largest block each kind of filter accepts: in-place filters stay below the global area,
// the others need room for their output behind the block.
constexpr size_t kMaxInPlaceBlock = 0x3C000 - 1;
constexpr size_t kMaxDoubledBlock = 0x1E000 - 1;

// x86 CALL (and JMP with e9) operands from relative to absolute addresses. Returns false
// (and leaves out unspecified) when some operand has no encoding that the decoder maps
// back, which happens only for offsets past 2 GiB.
bool forward_x86(const uint8_t* data, size_t n, uint32_t file_offset, bool with_e9, std::vector<uint8_t>& out);
// Itanium branch targets in 16-byte bundles; file_offset is the block's offset in the item.
std::vector<uint8_t> forward_itanium(const uint8_t* data, size_t n, uint32_t file_offset);
// Byte differences within each of `channels` interleaved channels, channel after channel.
std::vector<uint8_t> forward_delta(const uint8_t* data, size_t n, uint32_t channels);
// 3-byte pixels in rows of `stride` bytes (a multiple of 3, at least 3): the green byte is
// subtracted from red and blue at every pixel from byte `colour_start` (0..2), then each
// byte is predicted from its left, upper and upper-left neighbours.
std::vector<uint8_t> forward_rgb(const uint8_t* data, size_t n, uint32_t stride, uint32_t colour_start);
// 8-bit samples of `channels` interleaved channels through the adaptive predictor.
std::vector<uint8_t> forward_audio(const uint8_t* data, size_t n, uint32_t channels);
// Capital letters A-Z become the escape byte 2 and the small letter; a 2 becomes 2, 2.
std::vector<uint8_t> forward_upcase(const uint8_t* data, size_t n);

// The decoder's rule for one x86 operand at item offset o (the offset just past the
// opcode byte), and its inverse; the inverse returns false when no stored value decodes
// to `value`.
uint32_t decode_x86_operand(uint32_t stored, uint32_t o);
bool encode_x86_operand(uint32_t value, uint32_t o, uint32_t* stored);
