// Writes encoder-made seeds of the LZ fuzz corpus into the folder given as argument: real
// streams of the kinds the author tool produces (several levels, blocks with delta headers,
// recent distances and symbol 258, an empty item).
#include <stdio.h>

#include <string>
#include <vector>

#include "lzenc/test_data.h"
#include "qel/lz/lz_encoder.h"

namespace {

void write_seed(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::vector<uint8_t> encode(int level, const std::vector<uint8_t>& data) {
  LzOptions options;
  options.level = level;
  options.threads = 1;
  LzEncoder encoder(options);
  return encoder.encode_item(data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_lz_encoder_seeds <corpus folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  write_seed(dir, "encoder-m1-text", encode(1, text_bytes(3000, 1)));
  write_seed(dir, "encoder-m5-records", encode(5, structured_bytes(6000, 2)));
  // Text, random bytes and text again: separate blocks, the later ones with delta headers.
  std::vector<uint8_t> mixed = text_bytes(4000, 3);
  std::vector<uint8_t> noise = random_bytes(1500, 4);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  std::vector<uint8_t> more = text_bytes(4000, 5);
  mixed.insert(mixed.end(), more.begin(), more.end());
  write_seed(dir, "encoder-m4-blocks", encode(4, mixed));
  write_seed(dir, "encoder-m3-empty", encode(3, {}));
  return 0;
}
