// Filter records and the filter queue of the Unpacker.
//
// A record (LZ symbol 257) names a filter definition, a block of the output ahead of the
// window position, and the initial registers and global data for the run. The block is
// queued; when the window is flushed, every queued block that the decoded data has fully
// reached is copied into the filter machine, filtered, and the filter's output is handed
// on in place of the raw bytes. Consecutive entries on the same block whose length equals
// the previous output form a chain and produce one write.
//
// The bookkeeping is linear: a record costs constant work besides its own bytes (the holes
// that applied entries leave are closed up once, by the next record), a flush walks the
// queue once, and a flush that would find nothing new is skipped (see flush_window). The
// runs of one item share one allowance of steps, so the machine's work stays in proportion
// to the item's output however many records a stream brings.
#include "unpack/unpacker.h"

#include "extract/unpack_io.h"
#include "platform/runtime.h"

namespace {

// Record bodies reach 65,535 bytes, but the reader that parses them holds at most its
// buffer's worth; the parse never reads within this many bytes of the buffer's end (one
// variable-length number reads at most 6 bytes from its start).
constexpr int32_t kRecordMargin = 8;

// Global data: the fixed part every pending entry carries, and where its fields lie. Only
// the first kVmGlobalAreaSize bytes ever reach the machine, so no more are kept.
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

// Steps charged for a run besides its own: setting it up (the global and static data, at
// most 16 KiB) and one step per 16 bytes of the block copied into the machine.
constexpr int64_t kRunSetupSteps = 256;
constexpr uint32_t kCopyBytesPerStep = 16;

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
  const int32_t index = static_cast<int32_t>(number);
  const bool new_definition = index == filter_defs.size;
  if ((new_definition && filter_defs.size >= kMaxFilterDefinitions) || pending_count >= kMaxPendingFilters)
    return false;
  last_filter = index;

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

  // Close up the holes that applied entries left, keeping order, and add the new entry
  // after the last one. Holes appear only when a flush applies entries, and this removes
  // them all, so each costs one move.
  FilterEntry* entry = create_object<FilterEntry>();
  if (pending_count < pending_filters.size) {
    int32_t to = pending_first_hole;
    for (int32_t i = pending_first_hole; i < pending_filters.size; i++)
      if (pending_filters[i]) pending_filters[to++] = pending_filters[i];
    // Holes lie before every entry a stalled flush has seen added since (see flush_window).
    if (stalled) stall_tail -= pending_filters.size - to;
    pending_filters.resize(to);
  }
  pending_filters.push(entry);
  pending_count++;
  pending_first_hole = pending_filters.size;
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
    // Interpreted programs hold memory in proportion to their byte code (of which at most
    // kVmMaxLoadedCode bytes are parsed); the standard ones hold two instructions.
    if (FilterVM::identify_standard(code.data, code_len) == filter_none) {
      uint32_t parsed = code_len < kVmMaxLoadedCode ? code_len : kVmMaxLoadedCode;
      if (parsed > kMaxFilterCodeBytes - filter_code_bytes) return false;
      filter_code_bytes += parsed;
    }
    filter_vm.prepare(code.data, code_len, &definition->program);
  }

  FilterProgram& program = entry->program;
  program.alt_code = definition->program.code.data;
  program.code_count = definition->program.code_count;
  // The definition's static data, shared: it never changes once prepared, and the
  // definition outlives its entries.
  const int32_t static_size = definition->program.static_data.size;
  if (static_size > 0 && static_size < static_cast<int32_t>(kVmGlobalAreaSize))
    program.alt_static_data = &definition->program.static_data;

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
    constexpr int32_t kMaxExtra = static_cast<int32_t>(kVmGlobalAreaSize) - kFixedGlobals;
    const int32_t kept = static_cast<int32_t>(n) < kMaxExtra ? static_cast<int32_t>(n) : kMaxExtra;
    if (program.global_data.size < kFixedGlobals + kept) program.global_data.resize(kFixedGlobals + kept);
    for (int32_t i = 0; i < kept; i++) program.global_data[kFixedGlobals + i] = reader.byte();
  }
  return true;
}

bool Unpacker::run_filter(FilterProgram* program, uint32_t input) {
  const int64_t left = kFilterBaseSteps + kFilterStepsPerByte * filter_credit - filter_steps;
  if (left <= 0) {
    filters_damaged = true;
    return false;
  }
  if (program->global_data.size > 0) {
    program->init_regs[6] = static_cast<uint32_t>(written);
    // Pending entries always carry the 64 fixed bytes; the test keeps the writes inside.
    if (program->global_data.size >= kFixedGlobals) {
      put32(program->global_data.data + kGlobalWrittenLow, static_cast<uint32_t>(written));
      put32(program->global_data.data + kGlobalWrittenHigh, static_cast<uint32_t>(static_cast<uint64_t>(written) >> 32));
    }
  }
  const int32_t limit = left < kVmStepBudget ? static_cast<int32_t>(left) : kVmStepBudget;
  const bool ok = filter_vm.execute(program, limit);
  filter_steps += filter_vm.last_steps + kRunSetupSteps + input / kCopyBytesPerStep;
  // Running out of the run's own budget is the program's failure (its output still
  // counts); running out of what the item has left is the stream's.
  if (!ok && limit < kVmStepBudget) {
    filters_damaged = true;
    return false;
  }
  return true;
}

bool Unpacker::write_filtered_blocks(uint32_t* border_io) {
  uint32_t border = *border_io;
  uint32_t avail = (win_pos - border) & kWindowMask;
  walk_skipped_turn = false;

  for (int32_t i = 0; i < pending_filters.size; i++) {
    FilterEntry* entry = pending_filters[i];
    if (!entry) continue;
    if (entry->next_window) {
      entry->next_window = false;
      walk_skipped_turn = true;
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

    // The block's bytes are the item's output to the allowance, whatever the filter makes
    // of them; the links of a chain below bring no more.
    filter_credit += length;
    if (!run_filter(&entry->program, length < kVmMemorySize ? length : kVmMemorySize)) {
      *border_io = border;
      return false;
    }
    uint8_t* output = entry->program.output;
    uint32_t output_size = entry->program.output_size;
    remove_pending(i);

    while (i + 1 < pending_filters.size) {
      FilterEntry* next = pending_filters[i + 1];
      if (!next || next->block_start != start || next->block_length != output_size || next->next_window) break;
      filter_vm.set_input(0, output, output_size);
      if (!run_filter(&next->program, output_size)) {
        *border_io = border;
        return false;
      }
      output = next->program.output;
      output_size = next->program.output_size;
      i++;
      remove_pending(i);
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

void Unpacker::remove_pending(int32_t i) {
  destroy_object(pending_filters[i]);
  pending_filters[i] = nullptr;
  pending_count--;
  if (i < pending_first_hole) pending_first_hole = i;
}

void Unpacker::reset_filters() {
  def_lengths.clear();
  last_filter = 0;
  for (int32_t i = 0; i < filter_defs.size; i++) destroy_object(filter_defs[i]);
  filter_defs.clear();
  for (int32_t i = 0; i < pending_filters.size; i++) destroy_object(pending_filters[i]);
  pending_filters.clear();
  pending_count = 0;
  pending_first_hole = 0;
  filter_code_bytes = 0;
  stalled = false;
}
