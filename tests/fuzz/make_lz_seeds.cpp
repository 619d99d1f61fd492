// Writes the hand-made seeds of the LZ fuzz corpus into the folder given as argument.
// The seeds are reproducible: fixed random seeds, fixed streams. Each covers one feature
// of the format, so that fuzzing starts from inputs that reach deep into the decoder.
#include <stdio.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/lz_random_stream.h"
#include "support/lz_stream_writer.h"

using namespace lztest;

namespace {

// Writes the hand-made LZ seeds. Each Seed pairs a file name with a lambda that fills a fresh
// LzStreamWriter. main runs each lambda, closes the item with finish_item, and writes the bytes to
// FOLDER/name. It stops with status 1 at the first file that cannot be written; seeds written
// before that stay on disk.
struct Seed {
  const char* name;
  std::function<void(LzStreamWriter&)> write;
};

// n lowercase letters, 'a' + rng() % 26, give later matches history to copy from. A fixed seed
// keeps them the same on every run.
void history(LzStreamWriter& w, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < n; i++) w.literal(static_cast<uint8_t>('a' + rng() % 26));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_lz_seeds FOLDER\n");
    return 2;
  }
  const Seed seeds[] = {
      {"hand-literals-and-distance-one",
       [](LzStreamWriter& w) {
         w.tables(uniform_lengths());
         history(w, 20, 1);
         w.match(10, 1);
         w.end_of_block(true, false);
       }},
      {"hand-short-recent-repeat",
       [](LzStreamWriter& w) {
         w.tables(uniform_lengths());
         // This repeat_last comes before any literal or match of the item.
         w.repeat_last();
         history(w, 40, 2);
         w.short_match(8);
         w.match(3, 3);
         w.rep(1, 4);
         w.rep(3, 2);
         w.repeat_last();
         w.end_of_block(true, false);
       }},
      {"hand-long-distances",
       [](LzStreamWriter& w) {
         w.tables(uniform_lengths());
         // 0x2100 (8448) letters come before it, so a distance of 0x2000 (8192) still lies within
         // what was written.
         history(w, 0x2100, 3);
         w.match(5, 0x2000);
         w.repeat_last();
         w.match(7, 0x1FFF);
         w.end_of_block(true, false);
       }},
      {"hand-low-distance-repeat",
       [](LzStreamWriter& w) {
         w.tables(uniform_lengths());
         history(w, 300, 4);
         w.match(4, 38);
         w.match_repeat_low(4, 54);
         // The distance alternates: even i gives 38 and odd i gives 54.
         for (int i = 0; i < 15; i++) w.match(3, 38 + 16 * (i % 2));
         w.match(4, 42);
         w.end_of_block(true, false);
       }},
      {"hand-delta-tables",
       [](LzStreamWriter& w) {
         std::vector<uint8_t> second = uniform_lengths();
         // Only symbols 0 to 127 and 256 keep length 8; the other symbols below 299 get 0.
         for (int i = 0; i < 299; i++) second[i] = i < 128 ? 8 : 0;
         second[256] = 8;
         // Level-table lengths: nonzero only at 5, 6, 9, 18 and 19.
         std::vector<uint8_t> level(20, 0);
         level[9] = 1;
         level[6] = 2;
         level[5] = 3;
         level[18] = 4;
         level[19] = 15;
         w.tables(uniform_lengths());
         history(w, 10, 5);
         w.end_of_block(false, true);
         w.tables(second, true);
         history(w, 10, 6);
         w.end_of_block(false, true);
         w.tables(uniform_lengths(), false, level);
         history(w, 10, 7);
         w.end_of_block(true, false);
       }},
      {"hand-keeps-tables-for-next-item",
       [](LzStreamWriter& w) {
         w.tables(uniform_lengths());
         history(w, 30, 8);
         w.match(20, 13);
         w.end_of_block(true, false);  // the solid pass starts without a table header
         history(w, 5, 9);
         w.end_of_block(true, true);
       }},
      {"hand-ends-at-filter-record",
       [](LzStreamWriter& w) {
         w.tables(uniform_lengths());
         history(w, 8, 10);
         // Symbol 257 and one byte are written without an end_of_block, so the item's data ends
         // right after them.
         w.main.put(w.bits, 257);
         w.bits.put(0x80, 8);
       }},
      {"random-codes-1",
       [](LzStreamWriter& w) {
         std::mt19937 rng(11);
         w.tables(random_tables(rng));
         for (int i = 0; i < 400; i++) random_step(rng, w);
         w.end_of_block(true, false);
       }},
      {"random-codes-2",
       [](LzStreamWriter& w) {
         std::mt19937 rng(12);
         w.tables(random_tables(rng));
         for (int i = 0; i < 400; i++) random_step(rng, w, 2);
         // The second argument is drawn after the 400 steps, so it is fixed by seed 12.
         w.end_of_block(true, rng() % 2 == 0);
       }},
      {"random-codes-3",
       [](LzStreamWriter& w) {
         std::mt19937 rng(13);
         w.tables(random_tables(rng));
         for (int i = 0; i < 1500; i++) random_step(rng, w, 7);
         w.end_of_block(true, false);
       }},
  };
  for (const Seed& s : seeds) {
    LzStreamWriter w;
    s.write(w);
    std::vector<uint8_t> bytes = w.finish_item();
    std::string path = std::string(argv[1]) + "/" + s.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Any earlier seeds stay written; later ones are not attempted.
    if (!out) {
      fprintf(stderr, "make_lz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  // The count is the size of the seeds array; every entry was written by this point.
  printf("make_lz_seeds: %zu seeds\n", sizeof seeds / sizeof seeds[0]);
  return 0;
}
