// Filter records and the filter queue of the Unpacker.
//
// A record (LZ symbol 257) names a filter definition, a block of the output ahead of the
// window position, and the initial registers and global data for the run. The block is
// queued; when the window is flushed, every queued block that the decoded data has fully
// reached is copied into the filter machine, filtered, and the filter's output is handed
// on in place of the raw bytes. Consecutive entries on the same block whose length equals
// the previous output form a chain and produce one write.
#include "unpack/unpacker.h"

#include "extract/unpack_io.h"
#include "platform/runtime.h"

namespace {

// Record bodies reach 65,535 bytes, but the reader that parses them holds at most its
// buffer's worth; the parse never reads within this many bytes of the buffer's end (one
// variable-length number reads at most 6 bytes from its start).
constexpr int32_t kRecordMargin = 8;

// Global data: the fixed part every pending entry carries, and where its fields lie.
constexpr int32_t kFixedGlobals = 64;
constexpr uint32_t kGlobalBlockLength = 0x1C;
constexpr uint32_t kGlobalOutputPos = 0x20;
constexpr uint32_t kGlobalWrittenLow = 0x24;
constexpr uint32_t kGlobalWrittenHigh = 0x28;
constexpr uint32_t kGlobalExecCount = 0x2C;

// Bit 0x80: a filter number follows; 0x40: 258 more block offset; 0x20: a block length
// follows; 0x10: register values follow; 0x08: extra global data follows; 0x07: body
// length code.
constexpr uint32_t kRecordNumber = 0x80;
constexpr uint32_t kRecordFarOffset = 0x40;
constexpr uint32_t kRecordLength = 0x20;
constexpr uint32_t kRecordRegisters = 0x10;
constexpr uint32_t kRecordGlobals = 0x08;

inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The body reader with its end guard: past the buffer's margin, numbers fail the record
// and bytes read as zeros (only bodies longer than the buffer get there).
struct RecordReader {
  BitReader bits;
  bool room() const { return bits.byte_pos < BitReader::kBufferSize - kRecordMargin; }
  bool varnum(uint32_t* value) {
    if (!room()) return false;
    *value = read_varnum(bits);
    return true;
  }
  uint8_t byte() {
    if (!room()) return 0;
    uint8_t b = static_cast<uint8_t>(bits.peek16() >> 8);
    bits.skip_bits(8);
    return b;
  }
};

}  // namespace

bool Unpacker::read_filter_lz() {
  // The decoding loop keeps kInputMargin bytes ahead, enough for the flags and length.
  uint32_t flags = input.peek16() >> 8;
  input.skip_bits(8);
  uint32_t len = (flags & 7) + 1;
  if (len == 7) {
    len = (input.peek16() >> 8) + 7;
    input.skip_bits(8);
  } else if (len == 8) {
    len = input.peek16();
    input.skip_bits(16);
  }
  GrowArray<uint8_t> body(static_cast<int32_t>(len));
  for (uint32_t i = 0; i < len; i++) {
    // Refilling one byte earlier than strictly needed keeps the 3-byte peek inside the
    // buffer when it is full to the last byte; a refill fails only once the position has
    // passed the valid data, so the bytes accepted are the same.
    if (input.byte_pos >= input_end - 2) {
      if (!refill_input() && i + 1 < len) return false;
    }
    body[static_cast<int32_t>(i)] = static_cast<uint8_t>(input.peek16() >> 8);
    input.skip_bits(8);
  }
  return add_filter(flags, body.data, len);
}

bool Unpacker::add_filter(uint32_t flags, const uint8_t* body, uint32_t len) {
  RecordReader reader;
  uint32_t loaded = len < static_cast<uint32_t>(BitReader::kBufferSize) ? len : BitReader::kBufferSize;
  if (loaded > 0) copy_bytes(reader.bits.buffer, body, loaded);

  filter_vm.init_memory();

  uint32_t number = static_cast<uint32_t>(last_filter);
  if (flags & kRecordNumber) {
    uint32_t n;
    if (!reader.varnum(&n)) return false;
    if (n == 0) {
      reset_filters();
      number = 0;
    } else {
      number = n - 1;
    }
  }
  if (number > static_cast<uint32_t>(filter_defs.size) || number > static_cast<uint32_t>(def_lengths.size))
    return false;
  last_filter = static_cast<int32_t>(number);

  const int32_t index = static_cast<int32_t>(number);
  const bool new_definition = index == filter_defs.size;
  FilterEntry* definition;
  if (new_definition) {
    definition = create_object<FilterEntry>();
    filter_defs.push(definition);
    // The length a new definition reuses when its record carries none.
    def_lengths.push(0);
    definition->exec_count = 0;
  } else {
    definition = filter_defs[index];
    definition->exec_count++;
  }

  // Compact the pending list over the holes that applied entries left, keeping order,
  // and put the new entry into the first free slot at the end.
  FilterEntry* entry = create_object<FilterEntry>();
  int32_t holes = 0;
  for (int32_t i = 0; i < pending_filters.size; i++) {
    if (!pending_filters[i]) {
      holes++;
    } else if (holes > 0) {
      pending_filters[i - holes] = pending_filters[i];
      pending_filters[i] = nullptr;
    }
  }
  if (holes == 0) {
    pending_filters.push(nullptr);
    holes = 1;
  }
  pending_filters[pending_filters.size - holes] = entry;
  entry->exec_count = definition->exec_count;

  uint32_t offset;
  if (!reader.varnum(&offset)) return false;
  if (flags & kRecordFarOffset) offset += 258;
  entry->block_start = (win_pos + offset) & kWindowMask;

  if (flags & kRecordLength) {
    if (!reader.varnum(&entry->block_length)) return false;
  } else {
    entry->block_length = index < def_lengths.size ? static_cast<uint32_t>(def_lengths[index]) : 0;
  }
  def_lengths[index] = static_cast<int32_t>(entry->block_length);

  entry->next_window = flushed_pos != win_pos && ((flushed_pos - win_pos) & kWindowMask) <= offset;

  uint32_t* regs = entry->program.init_regs;
  for (int k = 0; k < 7; k++) regs[k] = 0;
  regs[3] = kVmGlobalAddr;
  regs[4] = entry->block_length;
  regs[5] = entry->exec_count;
  if (flags & kRecordRegisters) {
    if (!reader.room()) return false;
    uint32_t mask = reader.bits.peek16() >> 9;
    reader.bits.skip_bits(7);
    for (int k = 0; k < 7; k++)
      if ((mask & (1u << k)) && !reader.varnum(&regs[k])) return false;
  }

  if (new_definition) {
    uint32_t code_len;
    if (!reader.varnum(&code_len)) return false;
    if (code_len == 0 || code_len >= 0x10000) return false;
    GrowArray<uint8_t> code(static_cast<int32_t>(code_len));
    for (uint32_t i = 0; i < code_len; i++) code[static_cast<int32_t>(i)] = reader.byte();
    filter_vm.prepare(code.data, code_len, &definition->program);
  }

  FilterProgram& program = entry->program;
  program.alt_code = definition->program.code.data;
  program.code_count = definition->program.code_count;
  const int32_t static_size = definition->program.static_data.size;
  if (static_size > 0 && static_size < static_cast<int32_t>(kVmGlobalAreaSize))
    program.static_data.assign(definition->program.static_data);

  if (program.global_data.size < kFixedGlobals) program.global_data.resize(kFixedGlobals);
  uint8_t* globals = program.global_data.data;
  fill_bytes(globals, 0, kFixedGlobals);
  for (int k = 0; k < 7; k++) put32(globals + 4 * k, regs[k]);
  put32(globals + kGlobalBlockLength, entry->block_length);
  put32(globals + kGlobalOutputPos, 0);
  put32(globals + kGlobalExecCount, entry->exec_count);

  if (flags & kRecordGlobals) {
    uint32_t n;
    if (!reader.varnum(&n)) return false;
    if (n >= 0x10000) return false;
    int32_t needed = kFixedGlobals + static_cast<int32_t>(n);
    if (program.global_data.size < needed) program.global_data.resize(needed);
    for (uint32_t i = 0; i < n; i++) program.global_data[kFixedGlobals + static_cast<int32_t>(i)] = reader.byte();
  }
  return true;
}

void Unpacker::run_filter(FilterProgram* program) {
  if (program->global_data.size > 0) {
    program->init_regs[6] = static_cast<uint32_t>(written);
    // Pending entries always carry the 64 fixed bytes; the test keeps the writes inside.
    if (program->global_data.size >= kFixedGlobals) {
      put32(program->global_data.data + kGlobalWrittenLow, static_cast<uint32_t>(written));
      put32(program->global_data.data + kGlobalWrittenHigh, static_cast<uint32_t>(static_cast<uint64_t>(written) >> 32));
    }
  }
  filter_vm.execute(program);
}

bool Unpacker::write_filtered_blocks(uint32_t* border_io) {
  uint32_t border = *border_io;
  uint32_t avail = (win_pos - border) & kWindowMask;

  for (int32_t i = 0; i < pending_filters.size; i++) {
    FilterEntry* entry = pending_filters[i];
    if (!entry) continue;
    if (entry->next_window) {
      entry->next_window = false;
      continue;
    }
    const uint32_t start = entry->block_start;
    const uint32_t length = entry->block_length;
    if (((start - border) & kWindowMask) >= avail) continue;  // not reached yet

    if (border != start) {
      write_area(border, start);
      border = start;
      avail = (win_pos - border) & kWindowMask;
    }
    if (length > avail) {
      // Not complete yet: later entries wait with it, and none of them skips a turn.
      for (int32_t j = i; j < pending_filters.size; j++)
        if (pending_filters[j]) pending_filters[j]->next_window = false;
      *border_io = border;
      return false;
    }

    // The block goes to the machine's memory at offset 0; one that wraps the window end
    // is put together from its two pieces. set_input keeps every copy inside the memory.
    const uint32_t end = (start + length) & kWindowMask;
    if (start < end || end == 0) {
      filter_vm.set_input(0, window + start, length);
    } else {
      const uint32_t first = kWindowSize - start;
      filter_vm.set_input(0, window + start, first);
      filter_vm.set_input(first, window, end);
    }

    run_filter(&entry->program);
    uint8_t* output = entry->program.output;
    uint32_t output_size = entry->program.output_size;
    destroy_object(entry);
    pending_filters[i] = nullptr;

    while (i + 1 < pending_filters.size) {
      FilterEntry* next = pending_filters[i + 1];
      if (!next || next->block_start != start || next->block_length != output_size || next->next_window) break;
      filter_vm.set_input(0, output, output_size);
      run_filter(&next->program);
      output = next->program.output;
      output_size = next->program.output_size;
      i++;
      destroy_object(next);
      pending_filters[i] = nullptr;
    }

    // The filtered block is handed on whole, even past the output limit; the decoding
    // loop stops after this flush when the limit is passed.
    io->write_unpacked(output, output_size);
    written += output_size;

    border = end;
    avail = (win_pos - border) & kWindowMask;
  }
  *border_io = border;
  return true;
}

void Unpacker::reset_filters() {
  def_lengths.clear();
  last_filter = 0;
  for (int32_t i = 0; i < filter_defs.size; i++) destroy_object(filter_defs[i]);
  filter_defs.clear();
  for (int32_t i = 0; i < pending_filters.size; i++) destroy_object(pending_filters[i]);
  pending_filters.clear();
}
