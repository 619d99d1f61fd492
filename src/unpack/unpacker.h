// Unpacker: the decoder of packed data with unpack versions 29 and 36.
//
// The packed data is a bit stream of blocks. An LZ block opens with the code lengths of
// four prefix codes and then carries symbols: literals, matches into a 4 MiB sliding
// window, reuses of recent distances, end-of-block markers and filter records. A PPM
// block carries bytes predicted by a context model; an escape byte introduces the same
// kinds of commands. Packed bytes come from an UnpackIO and unpacked bytes go back to it.
//
// Consecutive items of a solid archive are decoded by the same Unpacker without resetting
// the window, the tables, the recent distances, the block mode or the PPM model; only the
// input position and the output count start again.
//
// Theory of the window: bytes are written at win_pos; everything from flushed_pos up to
// win_pos (wrapping at the window end) is decoded but not yet handed on. The positions
// from win_pos forward to flushed_pos are free, and hold the older history that long
// distances still reach. win_pos == flushed_pos means that nothing is waiting. The
// decoding loop flushes before a step when fewer than 260 positions are free, and a
// match copy that would reach the waiting bytes flushes first (make_room), so no step
// ever overwrites bytes that have not been handed on.
//
// Every hot operation has a plain reference form and a fast form with identical results
// (symbol decoding through the quick tables, unmasked match copies away from the window
// end, and the fast loop of lz_fast_loop.cpp, which runs whole LZ steps from a 64-bit bit
// buffer while no check of the decoding loop can fire); `fast_paths` chooses between them
// and the tests compare the two.
#pragma once

#include <stdint.h>

#include "platform/grow_array.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_entry.h"
#include "unpack/filter_vm.h"
#include "unpack/huffman.h"
#include "unpack/lz_fast_tables.h"
#include "unpack/ppm_model.h"

class UnpackIO;

enum BlockMode { block_lz, block_ppm };

class Unpacker {
 public:
  static constexpr uint32_t kWindowSize = 0x400000;  // 4 MiB
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  // Code lengths of one table set: main (299), distance (60), low distance (17) and
  // repeat length (28) symbols, in this order.
  static constexpr int kMainSymbols = 299;
  static constexpr int kDistSymbols = 60;
  static constexpr int kLowDistSymbols = 17;
  static constexpr int kRepLenSymbols = 28;
  static constexpr int kLevelSymbols = 20;
  static constexpr int kTableLengths = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;
  static_assert(kTableLengths == 404, "one table set holds 404 code lengths");
  // Bytes kept valid behind the input position between refills: no single step reads
  // further (the longest LZ step takes well under 10 bytes).
  static constexpr int32_t kInputMargin = 30;
  // The loop flushes before a step when fewer window positions than this are free: the
  // longest LZ step writes 260 bytes (length 258 plus 2 for a distance of 0x40000 or more).
  static constexpr uint32_t kFlushRoom = 260;

  BitReader input;        // packed bytes
  int32_t input_end;      // valid bytes in input.buffer
  int32_t input_border;   // input_end - kInputMargin: past it, the loop refills
  UnpackIO* io;           // source of packed and sink of unpacked data
  uint8_t* window;        // kWindowSize bytes once init has run; positions are masked
  uint32_t win_pos;       // next window position to be written
  uint32_t flushed_pos;   // window position up to which output has been handed on
  HuffTable main_table, dist_table, lowdist_table, replen_table, level_table;
  lz::LzFastTables fast_tables;  // the fast loop's view of main, dist and replen tables
  uint8_t prev_lengths[kTableLengths];  // code lengths of the last table set
  bool tables_valid;      // a table set was read and may serve the next solid item
  uint32_t recent_dists[4];  // most recent match distances, most recent first
  uint32_t last_dist, last_len;  // the last LZ match, repeated by symbol 258
  int low_dist_repeat;    // how many more long distances reuse prev_low_dist
  int prev_low_dist;      // the last low-distance symbol that was not a repeat
  BlockMode block_mode;
  int ppm_escape;         // escape byte of PPM blocks; 2 after a non-solid reset
  int64_t output_limit;   // unpacked size of the current item
  int64_t written;        // unpacked bytes handed on for the current item (full sizes)

  // The model of PPM blocks; it lives on across blocks and solid items until a block
  // header asks for a new one.
  PpmModel ppm;

  // Tests: false runs the plain reference paths. Builds without tests (the shipping
  // Windows stub) have the fast paths only, and carry no reference decoders.
#if QEL_REFERENCE_PATHS
  bool fast_paths = true;
#else
  static constexpr bool fast_paths = true;
#endif

  // Creates the input buffer; the window comes with init.
  explicit Unpacker(UnpackIO* data_path);
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Allocates the window (zeroed; out of memory is the memory error) and resets the state
  // for a non-solid item.
  void init();
  void reset_state(bool solid);
  void set_output_limit(int64_t size) { output_limit = size; }
  // Decodes one item; versions other than 29 and 36 return at once.
  void unpack(int version, bool solid);

  // --- Shared with PPM blocks and filter records -----------------------------------------
  // False on a read error or once the input position has passed the valid data.
  bool refill_input();
  // Reads a table header (LZ code lengths, or the start of a PPM block); false on failure.
  bool read_tables();
  // Copies len bytes from dist positions back, byte by byte in increasing order, so a
  // distance below the length repeats the last dist bytes. False when the flush that made
  // room for the copy reached the output limit: decoding must stop at once.
  bool copy_match(uint32_t len, uint32_t dist);
  // Hands on the window from flushed_pos to win_pos, applying filters that are due.
  void flush_window();
  // Passes on at most output_limit - written bytes; written grows by the full size.
  void write_limited(const uint8_t* data, uint32_t size);
  // The window from start to end (wrapping when end < start), through write_limited.
  void write_area(uint32_t start, uint32_t end);

  // --- Filter records and the filter queue (unpacker_filters.cpp) ------------------------
  // A filter record asks for the next block_length bytes from block_start (a window
  // position) to be run through a filter program before they are handed on. Definitions
  // (prepared programs) are numbered in order of arrival and live until reset_filters;
  // pending entries wait in arrival order until the flush that applies them.
  //
  // What a stream can make the queue do is bounded by its size and its output: at most
  // kMaxFilterDefinitions definitions holding kMaxFilterCodeBytes of interpreted byte code,
  // at most kMaxPendingFilters pending entries (a record beyond these limits is damage and
  // ends the item), constant work per record, and for the filter runs of one item at most
  // kFilterBaseSteps plus kFilterStepsPerByte steps per byte of the window that the item
  // hands on or filters (the filter machine counts native filters and copies in steps too).
  // A run that would pass that allowance ends the item's output there, as damaged. The
  // limits lie far above what encoders write: a handful of definitions and one entry per
  // filtered block ahead. The standard filters take one or two steps per byte, and the
  // same transforms written as byte code five to nine; the base leaves room for a
  // program's setup.
  static constexpr int32_t kMaxFilterDefinitions = 8192;
  static constexpr int32_t kMaxPendingFilters = 8192;
  static constexpr uint32_t kMaxFilterCodeBytes = 1u << 20;
  static constexpr int64_t kFilterBaseSteps = 1000000;
  static constexpr int64_t kFilterStepsPerByte = 16;

  FilterVM filter_vm;
  GrowArray<FilterEntry*> filter_defs;      // by filter number
  // Arrival order. Applied entries leave null holes until the next record closes them up
  // (a hole between two entries keeps them from forming a chain until then); the slots
  // after the last entry are not kept.
  GrowArray<FilterEntry*> pending_filters;
  GrowArray<int32_t> def_lengths;           // per definition: the block length last used
  int32_t last_filter = 0;                  // filter number of the last record
  int32_t pending_count = 0;                // entries in pending_filters (holes not counted)
  int32_t pending_first_hole = 0;           // the first hole, when pending_count < size
  uint32_t filter_code_bytes = 0;           // byte code of the interpreted definitions
  int64_t filter_steps = 0;                 // steps the current item's filter runs took
  int64_t filter_credit = 0;                // window bytes the current item handed on or filtered
  bool filters_damaged = false;             // the item's filters went past their allowance

  // LZ symbol 257: reads one filter record from the bit stream; false on failure.
  bool read_filter_lz();
  // PPM escape code 3: the same record read as whole bytes through the PPM model; false
  // on failure (a data error of the model included).
  bool read_filter_ppm();
  // Parses a record body (flags byte, then len bytes): defines or reuses a filter and
  // queues one pending entry. False on a bad filter number, code length or data length,
  // and beyond the limits of definitions, byte code and pending entries.
  bool add_filter(uint32_t flags, const uint8_t* body, uint32_t len);
  // Called by flush_window with border = flushed_pos: writes the window up to each due
  // filter block and the filtered block itself, moving border past it. False when a block
  // is not complete yet (output then stops at border until a later flush) or when the
  // item's filters went past their allowance (filters_damaged; output stops for good).
  bool write_filtered_blocks(uint32_t* border);
  // Sets the written-size globals of a pending entry's program and runs it within what is
  // left of the item's allowance; the output is left in program->output and output_size
  // (inside the filter machine's memory). `input` is the bytes copied in for it. False
  // (and filters_damaged) when the allowance does not cover the run.
  bool run_filter(FilterProgram* program, uint32_t input);
  // Forgets every filter definition and pending block (non-solid reset, destruction).
  void reset_filters();

 private:
  enum StepResult {
    step_next,   // go on with the next step
    step_leave,  // end of the item's data or corrupt data: leave the loop, final flush
    step_stop,   // the output limit was reached in a flush: stop at once
  };

  // The decoding loop and its plain steps serve both paths, choosing by fast_paths where
  // they differ (the symbol decoder, the match copy, the fast loop, the PPM step): they
  // run once per block, buffer or edge case, where one copy of them is worth more than a
  // branch.
  void decode_loop();
  StepResult lz_step();
  // The fast loop (lz_fast_loop.cpp): runs LZ steps for as long as the checks that the
  // decoding loop makes before each step cannot fire and the next symbol is not an
  // end of block or a filter record. True when it ran at least one step.
  bool run_fast_lz();
  uint32_t decode(const HuffTable& table) {
    return fast_paths ? decode_symbol_fast(input, table) : decode_symbol(input, table);
  }
  bool end_of_block();
  // Builds the main, distance, low distance and repeat length tables from 404 lengths,
  // and the fast loop's tables from them.
  void build_tables(const uint8_t* lengths);
  // Destroys pending entry i and leaves a hole in its slot.
  void remove_pending(int32_t i);

  // A flush that stopped at an incomplete block, with the window as it was then: until
  // win_pos or flushed_pos moves, or the queue changes other than by new records, a flush
  // would find the same, and only clears next_window of the entries added since
  // (from stall_tail on). Not so when the walk let an entry skip its turn: that entry may
  // be applied by the next walk.
  bool stalled = false;
  bool walk_skipped_turn = false;  // the last walk of the queue passed over a next_window entry
  uint32_t stall_win_pos = 0;
  uint32_t stall_flushed_pos = 0;
  int32_t stall_tail = 0;

  bool flush_due() const {
    return flushed_pos != win_pos && ((flushed_pos - win_pos) & kWindowMask) < kFlushRoom;
  }
  bool make_room(uint32_t len);

  // --- PPM blocks (unpacker_ppm.cpp) -----------------------------------------------------
  // The next input byte for the PPM model's range decoder (context: the Unpacker).
  static int ppm_read_byte(void* context);
  // Starts a PPM block at the byte-aligned input position (the flag bit 0x80 of the first
  // byte is part of the header); may set ppm_escape. False when the model is unusable.
  bool ppm_init_block();
  // One step of a PPM block: a literal or an escape command. The fast form decodes with
  // the model's fast path and runs literals on as long as the decoding loop's checks
  // before a step would not fire.
  template <bool kFast>
  StepResult ppm_step();
  // The next byte of the model, by the path that fast_paths chooses.
  int ppm_char() { return fast_paths ? ppm.decode_char_fast() : ppm.decode_char(); }
  // Frees the model's memory (destruction).
  void free_ppm();
};
