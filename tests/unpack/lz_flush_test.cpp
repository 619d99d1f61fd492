// Flushing the window: the flush points of the decoding loop, and the flush that a match
// copy makes first when it would otherwise reach bytes not yet handed on.
#include <gtest/gtest.h>

#include <vector>

#include "extract/unpack_io.h"
#include "lz_stream_helpers.h"

namespace {

using namespace lztest;

constexpr uint32_t kWin = Unpacker::kWindowSize;

TEST(LzFlush, A260ByteMatchIntoExactly260FreePositionsFlushesFirst) {
  struct Case {
    const char* name;
    uint32_t fill;                  // output before the long match
    bool repeat;                    // the long match is repeated through symbol 258
    std::vector<uint32_t> writes;   // expected write sizes
  } cases[] = {
      // 261 free: the match leaves one free position, the loop flushes before the next
      // step (the plain rule, unchanged).
      {"261 free", kWin - 261, false, {kWin - 1, 1, 2}},
      // 260 free: the match would fill the window up to the waiting bytes; they are
      // handed on before the copy.
      {"260 free", kWin - 260, false, {kWin - 260, 260, 3}},
      // The same through symbol 258 repeating a 260-byte match.
      {"258 at 260 free", kWin - 520, true, {kWin - 260, 260, 3}},
  };
  for (const Case& c : cases) {
    LzStreamWriter w;
    w.tables(uniform_lengths());  // header
    fill_to(w, c.fill);
    w.match(258, 0x40000);        // coded 258, +2 for the distance: 260 bytes
    if (c.repeat) w.repeat_last();  // symbol 258: another 260 bytes
    w.literal('X');               // 'X'
    w.literal('Y');               // 'Y'
    w.literal('Z');               // 'Z'
    w.end_of_block(true, false);  // end of the item
    DecodedItem out = decode_both(w.finish_item());
    EXPECT_EQ(out.writes, c.writes) << c.name;
    ASSERT_EQ(out.output.size(), w.expected.size()) << c.name;
    EXPECT_TRUE(out.output == w.expected) << c.name;
  }
}

struct Collected {
  std::vector<uint32_t> writes;
  std::vector<uint8_t> bytes;
};

void collect(void* context, const uint8_t* data, uint32_t count) {
  Collected* c = static_cast<Collected*>(context);
  c->writes.push_back(count);
  c->bytes.insert(c->bytes.end(), data, data + count);
}

TEST(LzFlush, CopiesUpToThePpmMaximumNeverOverwriteWaitingBytes) {
  // 280 positions free ahead of win_pos; a copy of 287 bytes (the longest PPM command)
  // or of exactly 280 bytes must hand the waiting bytes on first, one of 279 need not.
  struct Case {
    uint32_t len;
    bool flushes;
  } cases[] = {{279, false}, {280, true}, {287, true}};
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      UnpackIO io;
      io.discard_output = true;
      Collected got;
      io.output_tap = collect;
      io.output_tap_context = &got;
      Unpacker d(&io);
      d.fast_paths = fast;
      d.init();
      d.set_output_limit(INT64_C(1) << 40);
      for (uint32_t i = 0; i < kWin; i++) d.window[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
      std::vector<uint8_t> before(d.window, d.window + kWin);
      d.win_pos = kWin - 280;
      d.flushed_pos = 0;
      ASSERT_TRUE(d.copy_match(c.len, 1000));
      if (c.flushes) {
        EXPECT_EQ(got.writes, std::vector<uint32_t>{kWin - 280});
        EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), before.begin()));
        EXPECT_EQ(d.flushed_pos, kWin - 280);
      } else {
        EXPECT_TRUE(got.writes.empty());
        EXPECT_EQ(d.flushed_pos, 0u);
      }
      EXPECT_EQ(d.win_pos, (kWin - 280 + c.len) & Unpacker::kWindowMask);
      for (uint32_t i = 0; i < c.len; i++)
        ASSERT_EQ(d.window[(kWin - 280 + i) & Unpacker::kWindowMask], d.window[kWin - 1280 + i]);
    }
  }
}

TEST(LzFlush, TheFlushBeforeACopyStopsDecodingAtTheOutputLimit) {
  for (bool fast : {false, true}) {
    UnpackIO io;
    io.discard_output = true;
    Collected got;
    io.output_tap = collect;
    io.output_tap_context = &got;
    Unpacker d(&io);
    d.fast_paths = fast;
    d.init();
    d.set_output_limit(100);
    d.win_pos = kWin - 280;
    EXPECT_FALSE(d.copy_match(287, 1));
    EXPECT_EQ(got.writes, std::vector<uint32_t>{100});
    EXPECT_EQ(d.written, static_cast<int64_t>(kWin - 280));
  }
}

}  // namespace
