// Encoder round trips through the step-checking reader, at every level, solid and not.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qel/lz/lz_encoder.h"
#include "qel/lz/parser.h"
#include "step_decoder.h"
#include "support/lz_decode.h"
#include "test_data.h"

namespace {

struct Input {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<Input> sample_inputs() {
  std::vector<Input> v;
  v.push_back({"empty", {}});
  v.push_back({"one byte", {0x41}});
  v.push_back({"random", random_bytes(40000, 1)});
  v.push_back({"text", text_bytes(60000, 2)});
  v.push_back({"zeros", std::vector<uint8_t>(70000, 0)});
  v.push_back({"records", structured_bytes(50000, 3)});
  return v;
}

class LevelTest : public ::testing::TestWithParam<int> {};

TEST_P(LevelTest, EveryItemDecodesAloneWithinTheStepLimit) {
  LzOptions options;
  options.level = GetParam();
  LzEncoder encoder(options);
  for (const Input& in : sample_inputs()) {
    std::vector<uint8_t> packed = encoder.encode_item(in.data.data(), in.data.size());
    StepDecoder dec;
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec.decode_item(packed, false, &out)) << in.name << ": " << dec.error;
    EXPECT_EQ(out, in.data) << in.name;
    EXPECT_LE(dec.max_step, 259u) << in.name;
    // The installer's decoder, plain and fast paths.
    for (bool fast : {false, true}) {
      lztest::MemoryUnpacker unpacker(fast);
      lztest::DecodedItem item = unpacker.unpack(packed, static_cast<int64_t>(in.data.size()), false);
      EXPECT_TRUE(item.output == in.data) << in.name << (fast ? " fast" : " plain");
    }
  }
}

TEST_P(LevelTest, SolidItemsDecodeInSequence) {
  LzOptions options;
  options.level = GetParam();
  options.solid = true;
  LzEncoder encoder(options);
  StepDecoder dec;
  lztest::MemoryUnpacker unpacker;
  std::vector<Input> inputs = sample_inputs();
  // The same text again: in a solid stream it should cost next to nothing.
  inputs.push_back({"text again", text_bytes(60000, 2)});
  size_t text_packed = 0, again_packed = 0;
  for (const Input& in : inputs) {
    std::vector<uint8_t> packed = encoder.encode_item(in.data.data(), in.data.size());
    if (std::string(in.name) == "text") text_packed = packed.size();
    if (std::string(in.name) == "text again") again_packed = packed.size();
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec.decode_item(packed, true, &out)) << in.name << ": " << dec.error;
    EXPECT_EQ(out, in.data) << in.name;
    lztest::DecodedItem item = unpacker.unpack(packed, static_cast<int64_t>(in.data.size()), true);
    EXPECT_TRUE(item.output == in.data) << in.name;
  }
  EXPECT_LE(dec.max_step, 259u);
  EXPECT_LT(again_packed * 20, text_packed);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace

namespace {

// Decodes a sequence of items with both readers and checks them against the inputs.
void expect_round_trip(const std::vector<std::vector<uint8_t>>& items,
                       const std::vector<std::vector<uint8_t>>& packed, bool solid, StepDecoder* dec) {
  lztest::MemoryUnpacker unpacker;
  for (size_t i = 0; i < items.size(); i++) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec->decode_item(packed[i], solid, &out)) << "item " << i << ": " << dec->error;
    EXPECT_TRUE(out == items[i]) << "item " << i;
    lztest::DecodedItem item = unpacker.unpack(packed[i], static_cast<int64_t>(items[i].size()), solid);
    EXPECT_TRUE(item.output == items[i]) << "item " << i;
  }
}

// Long repeats at distances of 0x40000 and more, where the decoder adds 2 to the coded
// length: the longest steps must stop at 259 bytes, and do reach it.
TEST_P(LevelTest, LongFarMatchesStopAtTheStepLimit) {
  std::vector<uint8_t> data = random_bytes(0x48000, 7);
  std::vector<uint8_t> copy(data.begin(), data.begin() + 20000);
  data.insert(data.end(), copy.begin(), copy.end());
  std::vector<uint8_t> zeros(3000, 0);
  data.insert(data.end(), zeros.begin(), zeros.end());
  LzOptions options;
  options.level = GetParam();
  LzEncoder encoder(options);
  std::vector<uint8_t> packed = encoder.encode_item(data.data(), data.size());
  StepDecoder dec;
  expect_round_trip({data}, {packed}, false, &dec);
  EXPECT_EQ(dec.max_step, 259u);
}

TEST_P(LevelTest, OneAndTwoThreadsGiveTheSameBytes) {
  std::vector<uint8_t> data = text_bytes(150000, 11);
  std::vector<uint8_t> more = structured_bytes(1200000, 12);  // spans two input batches
  data.insert(data.end(), more.begin(), more.end());
  std::vector<uint8_t> results[2];
  for (int threads = 1; threads <= 2; threads++) {
    LzOptions options;
    options.level = GetParam();
    options.threads = threads;
    options.solid = true;
    LzEncoder encoder(options);
    std::vector<uint8_t> a = encoder.encode_item(data.data(), data.size());
    std::vector<uint8_t> b = encoder.encode_item(data.data(), 100000);
    if (threads == 2) {
      // Rounds this long are parsed in two parts; the second part's tokens must decode.
      StepDecoder dec;
      expect_round_trip({data, std::vector<uint8_t>(data.begin(), data.begin() + 100000)}, {a, b}, true, &dec);
    }
    results[threads - 1] = a;
    results[threads - 1].insert(results[threads - 1].end(), b.begin(), b.end());
  }
  EXPECT_TRUE(results[0] == results[1]);
}

}  // namespace

namespace {

// Items of a non-solid archive do not depend on what the encoder packed before, so packing
// them two at a time gives the bytes of packing each one alone.
TEST(LzEncoderItems, ParallelItemsMatchItemsPackedAlone) {
  std::vector<std::vector<uint8_t>> inputs = {text_bytes(30000, 71), random_bytes(5000, 72), {},
                                              structured_bytes(20000, 73), text_bytes(9000, 74)};
  std::vector<std::pair<const uint8_t*, size_t>> items;
  for (const auto& in : inputs) items.push_back({in.data(), in.size()});
  for (int level : {2, 5}) {
    LzOptions options;
    options.level = level;
    LzEncoder batch(options);
    std::vector<std::vector<uint8_t>> packed = batch.encode_items(items);
    ASSERT_EQ(packed.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
      LzEncoder alone(options);
      EXPECT_TRUE(packed[i] == alone.encode_item(inputs[i].data(), inputs[i].size())) << "item " << i;
    }
  }
}

}  // namespace

namespace {

// An item handed over in parts of whole batches is parsed exactly as in one call, and the
// encoder goes on from it as usual (a solid item follows).
TEST(LzEncoderParts, PartsOfWholeBatchesGiveTheBytesOfOneCall) {
  std::vector<uint8_t> data = text_bytes(150000, 21);
  std::vector<uint8_t> more = structured_bytes(2000000, 22);  // three batches in all
  data.insert(data.end(), more.begin(), more.end());
  const size_t batch = LzEncoder::kBatchSize;
  for (int level : {2, 4}) {
    LzOptions options;
    options.level = level;
    options.solid = true;
    LzEncoder whole(options), parts(options);
    std::vector<uint8_t> expected = whole.encode_item(data.data(), data.size());
    std::vector<uint8_t> got;
    parts.begin_item();
    parts.encode_part(data.data(), batch, {}, false, &got);
    parts.encode_part(data.data() + batch, batch, {}, false, &got);
    parts.encode_part(data.data() + 2 * batch, data.size() - 2 * batch, {}, true, &got);
    EXPECT_TRUE(got == expected) << "level " << level;
    EXPECT_TRUE(parts.encode_item(data.data(), 50000) == whole.encode_item(data.data(), 50000)) << "level " << level;
  }
}

}  // namespace

namespace {

using namespace lz;

// Writes what `tokens` decode to from `state`, after `out` (the bytes before them).
void replay(const std::vector<Token>& tokens, RecentState state, std::vector<uint8_t>* out) {
  for (const Token& t : tokens) {
    uint32_t dist = 0, len = t.len;
    switch (t.kind) {
      case kLiteral: out->push_back(static_cast<uint8_t>(t.value)); continue;
      case kFilter: continue;
      case kMatch: case kShort: dist = t.value; break;
      case kRecent: dist = state.dists[t.value]; break;
      case kRepeatLast: dist = state.dists[0]; len = state.last_len; break;
    }
    ASSERT_TRUE(dist >= 1 && dist <= out->size());
    for (uint32_t i = 0; i < len; i++) out->push_back((*out)[out->size() - dist]);
    state.apply(t);
  }
}

// Tokens parsed from a guessed state, re-expressed for the state the decoder really has:
// they must write the same bytes, in tokens the coder can take.
TEST(ResolveTokens, SameBytesFromTheActualState) {
  const RecentState guessed{{300, 7, 0x50000, 2}, 6};
  struct Case {
    const char* name;
    RecentState actual;
    std::vector<Token> tokens;
  } cases[] = {
      {"recent distance unknown to the decoder: a match", {{9, 8, 7, 6}, 3},
       {{kRecent, 5, 0}, {kLiteral, 1, 'x'}, {kRecent, 4, 2}}},
      {"two bytes near: a short match; far: literals", {{9, 8, 5, 6}, 3},
       {{kRecent, 2, 1}, {kRecent, 2, 2}, {kLiteral, 1, 'y'}}},
      {"repeat of the last match, other last length", {{300, 1, 1, 1}, 4}, {{kRepeatLast, 6, 0}, {kMatch, 9, 1000}}},
      {"a match at a distance the decoder holds: a recent reference", {{1, 1000, 2, 3}, 4},
       {{kMatch, 9, 1000}, {kMatch, 200, 0x50000}, {kShort, 2, 40}}},
      {"states agree after a few tokens", {{11, 12, 13, 14}, 2},
       {{kMatch, 8, 2000}, {kMatch, 8, 2001}, {kMatch, 8, 2002}, {kMatch, 8, 2003}, {kRecent, 3, 3}, {kRecent, 7, 1}}},
  };
  const std::vector<uint8_t> history = random_bytes(0x60000, 31);
  for (const Case& c : cases) {
    // The bytes the tokens stand for, as the parser meant them.
    std::vector<uint8_t> meant = history;
    replay(c.tokens, guessed, &meant);
    InputWindow w(static_cast<uint32_t>(meant.size()));
    w.append(meant.data(), static_cast<uint32_t>(meant.size()), 0);
    const uint32_t pos = w.begin() + static_cast<uint32_t>(history.size());
    std::vector<Token> tokens = c.tokens;
    RecentState actual = c.actual;
    // The state the parser reached, from the guess.
    RecentState guessed_end = guessed;
    for (const Token& t : c.tokens) guessed_end.apply(t);
    resolve_tokens(w, pos, guessed, guessed_end, &actual, &tokens);
    std::vector<uint8_t> got = history;
    replay(tokens, c.actual, &got);
    EXPECT_TRUE(got == meant) << c.name;
    // The state handed back is the decoder's state after the tokens.
    RecentState expected = c.actual;
    for (const Token& t : tokens) {
      expected.apply(t);
      if (t.kind == kMatch) {
        EXPECT_GE(t.len, 3u + long_distance_bonus(t.value)) << c.name;
        EXPECT_LE(t.len, max_match_length(t.value)) << c.name;
      }
      if (t.kind == kShort) {
        EXPECT_LE(t.value, kMaxShortDistance) << c.name;
      }
      if (t.kind == kRecent) {
        EXPECT_TRUE(t.len >= 2 && t.len <= kMaxRecentLength) << c.name;
      }
    }
    EXPECT_EQ(memcmp(expected.dists, actual.dists, sizeof expected.dists), 0) << c.name;
    EXPECT_EQ(expected.last_len, actual.last_len) << c.name;
  }
}

}  // namespace

namespace {

LzOptions solid_options(int level, int threads) {
  LzOptions options;
  options.level = level;
  options.threads = threads;
  options.solid = true;
  return options;
}

// The second run of a group is parsed from a guessed state (the one at the group's start).
// Here the leading item ends with a match at distance 3000, the first run's item with one
// at distance 50000, and the second run's item starts with a copy from 3000 bytes back:
// parsed from the guess, that is "the last distance", which the decoder holds in another
// place by then. The packed group must decode all the same, with any thread count.
TEST(LzEncoderGroups, SecondRunStartsFromTheDecodersState) {
  std::vector<uint8_t> lead = random_bytes(7000, 41);
  lead.insert(lead.end(), lead.begin() + 4000, lead.begin() + 7000);
  std::vector<uint8_t> a = random_bytes(200000, 42);
  a.insert(a.end(), a.end() - 50000, a.end() - 49000);
  std::vector<uint8_t> b(a.end() - 3000, a.end() - 2000);
  std::vector<uint8_t> tail = text_bytes(20000, 43);
  for (int level : {1, 2, 3}) {
    std::vector<uint8_t> packed_by[2];
    for (int threads : {1, 2}) {
      LzEncoder encoder(solid_options(level, threads));
      std::vector<std::vector<uint8_t>> packed = {encoder.encode_item(lead.data(), lead.size())};
      for (auto& p : encoder.encode_solid_group({{a.data(), a.size(), {}}, {b.data(), b.size(), {}}}))
        packed.push_back(std::move(p));
      packed.push_back(encoder.encode_item(tail.data(), tail.size()));
      StepDecoder dec;
      expect_round_trip({lead, a, b, tail}, packed, true, &dec);
      for (const auto& p : packed) packed_by[threads - 1].insert(packed_by[threads - 1].end(), p.begin(), p.end());
    }
    EXPECT_TRUE(packed_by[0] == packed_by[1]) << "level " << level;
  }
}

// Groups coded a group behind: each submission hands back the streams of the group before
// it, finish_groups the last ones. The streams come in item order and decode as one solid
// stream, whatever the thread count; nothing else may be packed while a group waits.
TEST(LzEncoderGroups, GroupsCodedBesideTheNextOneDecodeInOrder) {
  std::vector<uint8_t> lead = text_bytes(30000, 51);
  std::vector<std::vector<uint8_t>> first = {text_bytes(9000, 52), random_bytes(3000, 53), text_bytes(120000, 54)};
  std::vector<std::vector<uint8_t>> second = {text_bytes(40000, 55), random_bytes(500, 56)};
  // The second group repeats a stretch of the first one.
  second[0].insert(second[0].end(), first[2].begin() + 1000, first[2].begin() + 9000);
  std::vector<uint8_t> tail = text_bytes(20000, 57);
  auto group_of = [](const std::vector<std::vector<uint8_t>>& items) {
    std::vector<LzEncoder::GroupItem> group;
    for (const auto& item : items) group.push_back({item.data(), item.size(), {}});
    return group;
  };
  for (int level : {1, 2, 3}) {
    std::vector<uint8_t> packed_by[2];
    for (int threads : {1, 2}) {
      LzEncoder encoder(solid_options(level, threads));
      std::vector<std::vector<uint8_t>> packed = {encoder.encode_item(lead.data(), lead.size())};
      EXPECT_TRUE(encoder.submit_solid_group(group_of(first)).empty());
      std::vector<std::vector<uint8_t>> done = encoder.submit_solid_group(group_of(second));
      EXPECT_EQ(done.size(), first.size()) << "level " << level;
      EXPECT_THROW(encoder.encode_item(tail.data(), tail.size()), std::logic_error);
      for (auto& p : done) packed.push_back(std::move(p));
      done = encoder.finish_groups();
      EXPECT_EQ(done.size(), second.size()) << "level " << level;
      for (auto& p : done) packed.push_back(std::move(p));
      EXPECT_TRUE(encoder.finish_groups().empty());
      packed.push_back(encoder.encode_item(tail.data(), tail.size()));
      std::vector<std::vector<uint8_t>> items = {lead};
      items.insert(items.end(), first.begin(), first.end());
      items.insert(items.end(), second.begin(), second.end());
      items.push_back(tail);
      ASSERT_EQ(packed.size(), items.size());
      StepDecoder dec;
      expect_round_trip(items, packed, true, &dec);
      for (const auto& p : packed) packed_by[threads - 1].insert(packed_by[threads - 1].end(), p.begin(), p.end());
    }
    EXPECT_TRUE(packed_by[0] == packed_by[1]) << "level " << level;
  }
}

}  // namespace

namespace {

// A solid stream longer than the input buffer: a random block twice, then its start again
// (matching at a little less than a window's distance), then new data. The last positions
// of the middle item wait to be entered into the finder until the next item brings data,
// and that item's data makes the buffer let go of the bytes just outside their reach. The
// finder must not look there (the sanitizer build reads out of bounds otherwise), and every
// item decodes.
TEST(LzEncoderLongStreams, LateEntriesStayInsideTheWindow) {
  const uint32_t period = 0x400000 - 128;
  std::vector<uint8_t> block = random_bytes(period, 51);
  std::vector<uint8_t> twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  std::vector<uint8_t> again(block.begin(), block.begin() + 300000);
  std::vector<uint8_t> fresh = random_bytes(1536 * 1024, 52);
  LzOptions options;
  options.level = 5;  // positions wait while fewer than 259 bytes follow them
  options.threads = 1;
  options.solid = true;
  LzEncoder encoder(options);
  std::vector<std::vector<uint8_t>> packed;
  for (const auto* item : {&twice, &again, &fresh}) packed.push_back(encoder.encode_item(item->data(), item->size()));
  StepDecoder dec;
  expect_round_trip({twice, again, fresh}, packed, true, &dec);
}

}  // namespace
