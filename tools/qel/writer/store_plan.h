// Which files of an archive are stored rather than packed.
//
// Data that is already compressed (archives, compressed images and documents) comes out
// of any packer a little larger than it went in, and the installer spends as long decoding
// it as any other data, where a stored file is a plain copy. Such a file is stored when
//   - its bytes are dense: no code for single bytes would make them smaller. This is
//     estimated block by block (the packers choose their codes per block) as the order-0
//     entropy of the block plus what a code table for the bytes it uses costs; and
//   - nothing of it repeats, neither within the file nor in another file of the archive,
//     wherever that file lies: packed, a repeat would cost next to nothing, and in a solid
//     archive a later copy can only point back into packed files.
//
// Repeats are found through marks. A rolling hash covers the last 64 bytes; the positions
// where its top byte is zero (one in 256 on average) are marks, named by the hash. The
// content alone chooses them, so a stretch of 64 bytes or more that appears twice gives
// the same marks in both places. Files of up to 64 KiB also get a mark for their whole
// content, which finds copies of files too small to hold a mark of the first kind. For a
// large archive the marks are thinned out (more top bits zero), so that their number, and
// the memory they take, stays bounded (mark_bits_for).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qel::writer {

struct ContentScan {
  bool dense = false;
  std::vector<uint64_t> marks;
};

// Reads the bytes of one file after the other.
class ContentScanner {
 public:
  ContentScanner();
  // Starts a file; without `marks` only its density is found (an archive of one file
  // has nothing to share them with, and repeat_gain looks within it). Marks are where the
  // top `mark_bits` bits of the rolling hash are zero (8: one position in 256).
  void begin(bool marks = true, int mark_bits = 8);
  // The next bytes of the file.
  void add(const uint8_t* data, size_t size);
  // Without marks: whether the bytes so far already rule out a dense file of `size`
  // bytes in all, so that the rest need not be read.
  bool settled(uint64_t size) const;
  // What the file's bytes showed.
  ContentScan finish();

 private:
  void close_block();

  bool marking_ = true;
  uint64_t mark_mask_ = 0;
  uint64_t size_ = 0;
  uint64_t rolling_ = 0;
  uint64_t whole_ = 0;
  double bits_ = 0;  // estimated coded size of the blocks closed so far
  uint32_t block_fill_ = 0;
  uint32_t counts_[4][256];  // byte counts of the open block, four interleaved tables
  std::vector<uint64_t> marks_;
  std::vector<uint64_t> second_lane_;  // marks of a piece's second half, until the first's are in
};

// The mark bits for an archive of `total` bytes: 8, or more when that would give more
// than about four million marks.
int mark_bits_for(uint64_t total);

// For each file (in any order; the whole archive's files): whether to store it. A file is
// stored when it is dense and at most one in fifty of its marks is shared (with another
// file, or twice within it).
std::vector<bool> plan_stored(const std::vector<ContentScan>& files);

// Dense bytes may still hold repeats too short for marks (a compressed document with
// stretches left as they were). This estimates what matches within `data` would save: a
// greedy pass finds repeats of 6 bytes or more through a hash of the next 5 bytes and
// counts each as its length less 4, about what coding a match costs.
uint64_t repeat_gain(const uint8_t* data, size_t size);

}  // namespace qel::writer
