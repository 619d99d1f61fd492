// Random LZ streams for tests, fuzz seeds and benchmarks: random prefix codes and random
// symbols that those codes can express, written through LzStreamWriter (whose output
// model tells what they decode to).
#pragma once

#include <random>
#include <vector>

#include "support/lz_stream_writer.h"

namespace lztest {

// A random prefix code over `count` symbols: a random binary tree of depth at most 15
// (many codes longer than the decoder's quick tables cover), a third of the time with
// leaves dropped (incomplete); `first` (if not negative) always has a code.
std::vector<uint8_t> random_code(std::mt19937& rng, size_t count, int first);
// 404 lengths: a main code in which end-of-block always has a code; the other three
// codes are sometimes empty.
std::vector<uint8_t> random_tables(std::mt19937& rng);
// One random symbol that the current codes can express, or now and then a new table
// (absolute or added to the previous lengths). Literals weigh `literal_weight` in 10.
void random_step(std::mt19937& rng, LzStreamWriter& w, int literal_weight = 4);

}  // namespace lztest
