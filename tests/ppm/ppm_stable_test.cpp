// The PPM model must not drift: archives written by earlier builds have to decode, and a
// damaged stream has to end the same way in every build. The encoder and the decoder share
// the model, so a change to its update rules would pass every round trip and still break
// archives already shipped. These tests pin the packed bytes of fixed inputs (several
// orders, restarts of a small arena, matches and runs) and the decoder's behaviour on fixed
// damaged streams, by CRC-32 of the bytes. The values were recorded from the model as it
// was when the fast decoding path was added; each fixture is decoded by the plain and by
// the fast path.
#include <gtest/gtest.h>

#include <vector>

#include "extract/crc32.h"
#include "lzenc/test_data.h"
#include "qel/ppm/ppm_encoder.h"
#include "support/lz_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crc_of(const Bytes& b) { return ~crc32(0xFFFFFFFFu, b.data(), b.size()); }

Bytes text(size_t n) { return text_bytes(n, 31); }
Bytes noise(size_t n) { return random_bytes(n, 32); }
Bytes records(size_t n) { return structured_bytes(n, 33); }
Bytes code(size_t n) { return code_bytes(n, 34); }
// Text with noise spliced in: escapes down to the root next to long contexts.
Bytes blend(size_t n) {
  Bytes t = text_bytes(n, 35), r = random_bytes(n, 36);
  for (size_t i = 0; i < n; i++)
    if ((i / 700) % 5 == 3) t[i] = r[i];
  return t;
}

struct StableCase {
  const char* name;
  Bytes (*make)(size_t);
  size_t size;
  int order;
  int mib;
  uint32_t packed_size;
  uint32_t packed_crc;
};

// The large cases fill the 1 MiB arena several times (restarts, gluing, units taken from
// the text area).
const StableCase kStable[] = {
    {"text_order2", text, 200000, 2, 1, 26016, 0xF44A41C0},
    {"text_order8", text, 1200000, 8, 1, 128949, 0x552455E1},
    {"text_order64", text, 400000, 64, 1, 51092, 0xB7049F65},
    {"noise_order4", noise, 300000, 4, 1, 306683, 0xE98777BB},
    {"records_order16", records, 600000, 16, 1, 48231, 0x4C82CC42},
    {"code_order6", code, 500000, 6, 1, 120918, 0x0843F487},
    {"blend_order10", blend, 900000, 10, 1, 269804, 0xA5386346},
    {"blend_order8_2mib", blend, 900000, 8, 2, 265637, 0x60E507BE},
};

Bytes encode(const Bytes& data, int order, int mib) {
  Bytes out;
  ppm::PpmEncoder encoder;
  encoder.begin_block(&out, true, order, mib);
  // Commands among the literals: a match, a run, the escape byte as a literal.
  const size_t third = data.size() / 3;
  encoder.literals(data.data(), third);
  if (third > 1000) encoder.match(100, 1000);
  encoder.run(10);
  encoder.literal(2);
  encoder.literals(data.data() + third, data.size() - third);
  encoder.end_of_data();
  return out;
}

Bytes expected_output(const Bytes& data) {
  const size_t third = data.size() / 3;
  Bytes out(data.begin(), data.begin() + static_cast<long>(third));
  if (third > 1000)
    for (int i = 0; i < 100; i++) out.push_back(out[out.size() - 1000]);
  for (int i = 0; i < 10; i++) out.push_back(out.back());
  out.push_back(2);
  out.insert(out.end(), data.begin() + static_cast<long>(third), data.end());
  return out;
}

class PpmStable : public testing::TestWithParam<StableCase> {};

TEST_P(PpmStable, PackedBytesAreUnchangedAndBothPathsDecodeThem) {
  const StableCase& c = GetParam();
  const Bytes data = c.make(c.size);
  const Bytes packed = encode(data, c.order, c.mib);
  EXPECT_EQ(packed.size(), c.packed_size);
  EXPECT_EQ(crc_of(packed), c.packed_crc);
  const Bytes expected = expected_output(data);
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "plain");
    lztest::MemoryUnpacker unpacker(fast);
    lztest::DecodedItem item = unpacker.unpack(packed, static_cast<int64_t>(expected.size()), false);
    EXPECT_TRUE(item.output == expected);
    EXPECT_EQ(item.packed_read, static_cast<int64_t>(packed.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PpmStable, testing::ValuesIn(kStable),
                         [](const testing::TestParamInfo<StableCase>& info) { return info.param.name; });

// What a damaged stream decodes to: the output's size and CRC, the decoder's count and
// how much input it took. Each damaged item is followed by a solid item on the same model,
// which goes on from whatever state the damage left.
struct DamageOutcome {
  uint32_t size, crc;
  int64_t written, packed_read;
  uint32_t next_size, next_crc;
};

std::vector<DamageOutcome> damage_outcomes(bool fast) {
  const Bytes data = blend(60000);
  Bytes packed;
  {
    ppm::PpmEncoder encoder;
    encoder.begin_block(&packed, true, 12, 1);
    encoder.literals(data.data(), data.size());
    encoder.end_of_data();
  }
  const Bytes next = encode(text(5000), 6, 1);
  Bytes next_solid;
  std::vector<DamageOutcome> outcomes;
  lztest::MemoryUnpacker unpacker(fast);
  uint64_t seed = 2024;
  for (int trial = 0; trial < 48; trial++) {
    Bytes bad = packed;
    if (trial < 32) {
      // One to four changed bytes after the header.
      for (int k = 0; k <= trial % 4; k++) {
        size_t at = 2 + next_random(seed) % (bad.size() - 2);
        bad[at] ^= static_cast<uint8_t>(1 + next_random(seed) % 255);
      }
    } else if (trial < 40) {
      // Cut short.
      bad.resize(2 + next_random(seed) % (bad.size() - 2));
    } else {
      // A header (reset, an order from the trial, 1 MiB) and noise.
      bad = random_bytes(4000, seed + static_cast<uint64_t>(trial));
      bad[0] = static_cast<uint8_t>(0xA0 | (trial * 5 % 31 + 1));
      bad[1] = 0;
    }
    lztest::DecodedItem item = unpacker.unpack(bad, 70000, false);
    // A block without the reset bit: the model goes on where the damage left it.
    Bytes go_on = {0x80, 0x11, 0x22, 0x33, 0x44};
    Bytes more = random_bytes(300, seed);
    go_on.insert(go_on.end(), more.begin(), more.end());
    lztest::DecodedItem after = unpacker.unpack(go_on, 2000, true);
    outcomes.push_back({static_cast<uint32_t>(item.output.size()), item.crc, item.written, item.packed_read,
                        static_cast<uint32_t>(after.output.size()), after.crc});
  }
  return outcomes;
}

TEST(PpmStableDamage, DamagedStreamsEndTheSameWayOnBothPaths) {
  const std::vector<DamageOutcome> plain = damage_outcomes(false), fast = damage_outcomes(true);
  ASSERT_EQ(plain.size(), fast.size());
  uint32_t digest = 0xFFFFFFFFu;
  for (size_t i = 0; i < plain.size(); i++) {
    SCOPED_TRACE(i);
    const DamageOutcome& a = plain[i];
    const DamageOutcome& b = fast[i];
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.crc, b.crc);
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.packed_read, b.packed_read);
    EXPECT_EQ(a.next_size, b.next_size);
    EXPECT_EQ(a.next_crc, b.next_crc);
    digest = crc32(digest, reinterpret_cast<const uint8_t*>(&a), sizeof a);
  }
  EXPECT_EQ(~digest, 0x5B7DD11Eu);
}

}  // namespace
