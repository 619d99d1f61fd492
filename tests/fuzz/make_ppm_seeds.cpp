// Writes encoder-made seeds of the PPM fuzz corpus into the folder given as argument:
// text at a low and the highest order, noise, a stream with every command, a PPM block
// followed by an LZ block and PPM again, and an empty item.
#include <stdio.h>

#include <string>
#include <vector>

#include "lzenc/test_data.h"
#include "qel/filters/filter_encoder.h"
#include "qel/ppm/ppm_encoder.h"
#include "unpack/filter_vm.h"
#include "support/lz_stream_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void write_seed(const std::string& dir, const char* name, const Bytes& bytes) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

Bytes encode(const Bytes& data, int order, int escape = -1) {
  Bytes out;
  ppm::PpmEncoder encoder;
  encoder.begin_block(&out, true, order, 1, escape);
  encoder.literals(data.data(), data.size());
  encoder.end_of_data();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_ppm_seeds <corpus folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  write_seed(dir, "encoder-text-order4", encode(text_bytes(3000, 1), 4));
  write_seed(dir, "encoder-text-order64", encode(text_bytes(3000, 2), 64, 0x7E));
  write_seed(dir, "encoder-records-order16", encode(structured_bytes(4000, 3), 16));
  write_seed(dir, "encoder-noise-order2", encode(random_bytes(1500, 4), 2));
  write_seed(dir, "encoder-empty", encode({}, 6));

  {
    Bytes out;
    ppm::PpmEncoder encoder;
    encoder.begin_block(&out, true, 6, 1);
    Bytes text = text_bytes(800, 5);
    encoder.literals(text.data(), text.size());
    encoder.match(287, 700);
    encoder.match(32, 2);
    encoder.run(259);
    encoder.run(4);
    const uint8_t escapes[] = {2, 2, 2};
    encoder.literals(escapes, sizeof escapes);
    // A delta filter (2 channels) over the next 200 bytes.
    FilterRecordState records;
    encoder.filter_record(records.record(filter_delta, 200, {{0, 2}}));
    encoder.literals(text.data(), 200);
    encoder.end_of_data();
    write_seed(dir, "encoder-commands", out);
  }
  {
    Bytes out;
    ppm::PpmEncoder encoder;
    encoder.begin_block(&out, true, 5, 1);
    Bytes text = text_bytes(500, 6);
    encoder.literals(text.data(), text.size());
    encoder.end_block();
    lztest::LzStreamWriter lz;
    lz.tables(lztest::uniform_lengths());
    for (int i = 0; i < 40; i++) lz.literal(static_cast<uint8_t>('a' + i % 26));
    lz.match(10, 26);
    lz.end_of_block(false, true);
    lz.bits.align();
    out.insert(out.end(), lz.bits.bytes().begin(), lz.bits.bytes().end());
    encoder.begin_block(&out, false, 0, 0);
    encoder.literals(text.data(), 100);
    encoder.end_of_data();
    write_seed(dir, "encoder-ppm-lz-ppm", out);
  }
  return 0;
}
