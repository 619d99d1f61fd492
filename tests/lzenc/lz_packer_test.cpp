// The LZ encoder behind the archive writer's packer interface.
#include <gtest/gtest.h>

#include <string>

#include "qel/lz/lz_encoder.h"
#include "qel/lz/lz_packer.h"
#include "qel/writer/packer.h"
#include "support/lz_decode.h"
#include "test_data.h"

namespace {

struct VectorSink : qel::writer::PackedSink {
  std::vector<uint8_t> bytes;
  void write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

TEST(LzPacker, ItemsPackedInPiecesDecodeAndSolidGroupsContinue) {
  std::string error;
  std::unique_ptr<qel::writer::ItemPacker> packer = qel::writer::make_packer(4, &error);
  ASSERT_TRUE(packer) << error;
  EXPECT_EQ(packer->method(), '4');
  EXPECT_EQ(packer->unpack_version(), 29);
  EXPECT_TRUE(packer->supports_solid());
  std::vector<uint8_t> text = text_bytes(50000, 81);
  // Item 1 starts a group, item 2 continues it, item 3 starts a new one.
  const bool solid[3] = {false, true, false};
  lztest::MemoryUnpacker unpacker;
  std::vector<size_t> sizes;
  for (int item = 0; item < 3; item++) {
    VectorSink sink;
    packer->begin_item(solid[item]);
    for (size_t at = 0; at < text.size(); at += 7000) {
      size_t n = std::min<size_t>(7000, text.size() - at);
      packer->pack(text.data() + at, n, sink);
    }
    packer->end_item(sink);
    EXPECT_LE(sink.bytes.size(), packer->max_packed_size(text.size()));
    lztest::DecodedItem out = unpacker.unpack(sink.bytes, static_cast<int64_t>(text.size()), solid[item]);
    EXPECT_TRUE(out.output == text) << "item " << item;
    sizes.push_back(sink.bytes.size());
  }
  EXPECT_LT(sizes[1] * 20, sizes[0]);  // the continued item repeats the first one
  EXPECT_EQ(sizes[2], sizes[0]);       // a new group starts afresh
}

std::vector<uint8_t> pack_in_pieces(qel::writer::ItemPacker& packer, const std::vector<uint8_t>& data, size_t piece) {
  VectorSink sink;
  packer.begin_item(false);
  for (size_t at = 0; at < data.size(); at += piece)
    packer.pack(data.data() + at, std::min(piece, data.size() - at), sink);
  packer.end_item(sink);
  return sink.bytes;
}

// A large item goes through the encoder in parts: without filters the stream is that of
// one part; with filters each part is filtered on its own, and blocks in later parts
// (whose filter offsets count from the item's start) still decode.
TEST(LzPacker, LargeItemsArePackedInParts) {
  const size_t part = LzEncoder::kBatchSize;
  std::vector<uint8_t> text = text_bytes(2300000, 91);
  std::vector<uint8_t> one = pack_in_pieces(*qel::writer::make_lz_packer(1, false), text, 300000);
  std::vector<uint8_t> parted = pack_in_pieces(*qel::writer::make_lz_packer(1, false, part), text, 300000);
  EXPECT_TRUE(one == parted);

  std::vector<uint8_t> code = code_bytes(2500000, 92);
  std::vector<uint8_t> plain = pack_in_pieces(*qel::writer::make_lz_packer(1, false, part), code, 1 << 20);
  std::vector<uint8_t> filtered = pack_in_pieces(*qel::writer::make_lz_packer(1, true, part), code, 1 << 20);
  EXPECT_LT(filtered.size(), plain.size() * 9 / 10);
  lztest::MemoryUnpacker unpacker;
  lztest::DecodedItem out = unpacker.unpack(filtered, static_cast<int64_t>(code.size()), false);
  EXPECT_TRUE(out.output == code);
}

TEST(LzPacker, UnknownLevelIsRefused) {
  std::string error;
  EXPECT_FALSE(qel::writer::make_packer(6, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
