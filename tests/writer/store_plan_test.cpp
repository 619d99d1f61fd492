// Which files `qel a` stores rather than packs: dense bytes that repeat nowhere.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>

#include <vector>

#include "lzenc/test_data.h"
#include "qel/writer/store_plan.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qel::writer::ContentScan;
using qel::writer::ContentScanner;
using qel::writer::plan_stored;
using qel::writer::mark_bits_for;
using qel::writer::repeat_gain;

ContentScan scan(const Bytes& data, size_t step = 0) {
  ContentScanner scanner;
  scanner.begin();
  if (step == 0) step = data.size();
  for (size_t at = 0; at < data.size(); at += step) scanner.add(data.data() + at, std::min(step, data.size() - at));
  return scanner.finish();
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 16-bit samples of a slow wave: every byte value occurs, but the high bytes hardly move.
Bytes wave(size_t n) {
  Bytes out;
  uint64_t state = 7;
  for (size_t i = 0; out.size() < n; i++) {
    int sample = static_cast<int>(12000 * ((i % 400) < 200 ? (i % 200) : 200 - (i % 200)) / 200) +
                 static_cast<int>(next_random(state) % 64);
    out.push_back(static_cast<uint8_t>(sample));
    out.push_back(static_cast<uint8_t>(sample >> 8));
  }
  out.resize(n);
  return out;
}

TEST(StorePlan, DenseOnlyWhenNoByteCodeCouldShrinkTheBytes) {
  struct Case {
    const char* what;
    Bytes data;
    bool dense;
  };
  const Case cases[] = {
      {"random, 300 KB (several blocks)", random_bytes(300000, 1), true},
      {"random, 700 bytes", random_bytes(700, 2), true},
      {"random, 20 bytes (a code table would cost more)", random_bytes(20, 3), true},
      {"text", text_bytes(100000, 4), false},
      {"machine code", code_bytes(100000, 5), false},
      {"16-bit samples", wave(100000), false},
      {"zeros", Bytes(100000, 0), false},
      {"random, then as much text", join(random_bytes(100000, 6), text_bytes(100000, 7)), false},
      {"random with a short text heading", join(text_bytes(200, 8), random_bytes(100000, 9)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.data).dense, c.dense) << c.what;
}

TEST(StorePlan, TheScanDoesNotDependOnHowTheBytesArrive) {
  const Bytes data = join(random_bytes(150000, 11), text_bytes(70000, 12));
  const ContentScan whole = scan(data);
  EXPECT_FALSE(whole.marks.empty());
  for (size_t step : {1u, 7u, 4096u, 65536u, 65537u}) {
    ContentScan pieces = scan(data, step);
    EXPECT_EQ(pieces.marks, whole.marks) << step;
    EXPECT_EQ(pieces.dense, whole.dense) << step;
  }
}

TEST(StorePlan, StoresDenseFilesThatRepeatNowhere) {
  const Bytes unique = random_bytes(60000, 21);
  const Bytes copied = random_bytes(60000, 22);
  Bytes renamed = copied;  // a copy with another heading, as a recompressed file
  for (int i = 0; i < 10; i++) renamed[i] ^= 0x5A;
  const Bytes doubled = random_bytes(40000, 23);
  const Bytes repeating = join(doubled, doubled);  // repeats within itself
  Bytes sharing = random_bytes(60000, 24);
  // A tenth of it also lies inside a packed file.
  Bytes archive_like = join(text_bytes(30000, 25), Bytes(sharing.begin() + 1000, sharing.begin() + 7000));
  const Bytes tiny = random_bytes(700, 26);  // too small for a mark of its own content
  const Bytes tiny_unique = random_bytes(700, 27);
  const Bytes big_unique = random_bytes(200000, 28);
  // One mark in a hundred shared: not enough to pack.
  Bytes barely = random_bytes(400000, 29);
  Bytes holds_a_bit = join(text_bytes(20000, 30), Bytes(barely.begin() + 5000, barely.begin() + 8000));

  struct File {
    const char* what;
    const Bytes* data;
    bool stored;
  };
  const File files[] = {
      {"unique", &unique, true},
      {"copied", &copied, false},
      {"its copy with another heading", &renamed, false},
      {"repeating within itself", &repeating, false},
      {"a tenth in a packed file", &sharing, false},
      {"the packed file", &archive_like, false},
      {"tiny", &tiny, false},
      {"its exact copy", &tiny, false},
      {"tiny and unique", &tiny_unique, true},
      {"big and unique", &big_unique, true},
      {"a hundredth elsewhere", &barely, true},
      {"text holding that hundredth", &holds_a_bit, false},
  };
  std::vector<ContentScan> scans;
  for (const File& f : files) scans.push_back(scan(*f.data));
  const std::vector<bool> stored = plan_stored(scans);
  ASSERT_EQ(stored.size(), std::size(files));
  for (size_t i = 0; i < stored.size(); i++) EXPECT_EQ(stored[i], files[i].stored) << files[i].what;
}

TEST(StorePlan, RepeatGainCountsRepeatsTooShortForMarks) {
  const Bytes random = random_bytes(200000, 41);
  // Every 240 bytes, 24 bytes copied from somewhere earlier: repeats too short for marks.
  Bytes patched = random;
  uint64_t state = 42;
  for (size_t at = 1000; at + 24 <= patched.size(); at += 240) {
    const size_t from = next_random(state) % (at - 24);
    std::copy(patched.begin() + from, patched.begin() + from + 24, patched.begin() + at);
  }
  EXPECT_TRUE(scan(patched).dense);
  EXPECT_LT(repeat_gain(random.data(), random.size()), random.size() / 1000);
  const uint64_t gain = repeat_gain(patched.data(), patched.size());
  // 20 bytes saved per copy, 829 copies: the hash table forgets a few starts, and an
  // accidental longer match may add a byte or two.
  EXPECT_GE(gain, 829u * 20 * 90 / 100);
  EXPECT_LE(gain, 829u * 20 * 105 / 100);
  const Bytes text = text_bytes(100000, 43);
  EXPECT_GT(repeat_gain(text.data(), text.size()), text.size() / 3);
  EXPECT_EQ(repeat_gain(text.data(), 11), 0u);
}

TEST(StorePlan, WithoutMarksOnlyTheDensityIsFound) {
  const Bytes data = random_bytes(100000, 51);
  ContentScanner scanner;
  scanner.begin(false);
  scanner.add(data.data(), data.size());
  const ContentScan alone = scanner.finish();
  EXPECT_TRUE(alone.dense);
  EXPECT_TRUE(alone.marks.empty());
  // Text rules out a dense file at once, random bytes do not.
  const Bytes text = text_bytes(200000, 52);
  scanner.begin(false);
  scanner.add(text.data(), 65536);
  EXPECT_TRUE(scanner.settled(text.size()));
  EXPECT_FALSE(scanner.settled(100u << 20));  // a long file might still come out dense
  scanner.begin(false);
  scanner.add(data.data(), 65536);
  EXPECT_FALSE(scanner.settled(data.size()));
  // The next file has its marks again.
  scanner.begin();
  scanner.add(data.data(), data.size());
  EXPECT_GT(scanner.finish().marks.size(), 100u);
}

TEST(StorePlan, LargeArchivesGetFewerMarks) {
  EXPECT_EQ(mark_bits_for(0), 8);
  EXPECT_EQ(mark_bits_for(uint64_t{1} << 30), 8);
  EXPECT_EQ(mark_bits_for((uint64_t{1} << 30) + 256), 9);
  EXPECT_EQ(mark_bits_for(uint64_t{4} << 30), 10);
  EXPECT_EQ(mark_bits_for(10000000000ull), 12);
  // Thinner marks are a subset of the default ones, a quarter as many for two bits more.
  const Bytes data = random_bytes(1 << 20, 61);
  ContentScanner scanner;
  scanner.begin(true, 10);
  scanner.add(data.data(), data.size());
  const std::vector<uint64_t> thin = scanner.finish().marks;
  const std::vector<uint64_t> all = scan(data).marks;
  EXPECT_GT(thin.size(), all.size() / 6);
  EXPECT_LT(thin.size(), all.size() / 3);
  for (uint64_t m : thin) EXPECT_NE(std::find(all.begin(), all.end(), m), all.end());
}

TEST(StorePlan, NothingToPlan) {
  EXPECT_TRUE(plan_stored({}).empty());
  const std::vector<ContentScan> empty_and_text = {ContentScan(), scan(text_bytes(1000, 1))};
  EXPECT_EQ(plan_stored(empty_and_text), (std::vector<bool>{false, false}));
}

}  // namespace
