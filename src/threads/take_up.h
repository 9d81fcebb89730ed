// Taking a scan up on one thread: the state that reading one MCU at a time would have before a
// given MCU, as one value, and the one place where the threaded path writes it into the record.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/block_decoders.h"
#include "decode/chunk_decoder.h"

struct DecoderState;

struct TakeUpState {
    // The input: the block the reader stands in, its next unread byte, and the blocks read ahead
    // after it, in file order, for the readers to take before reading the file again.
    InputBlock block;
    long next_byte = 0;
    std::vector<InputBlock> blocks_after;
    // Bits fetched and not used: those left of the last byte fetched.
    std::uint64_t bit_buffer = 0;
    int bit_count = 0;
    std::int16_t predictor[3] = {};
    long restart_countdown = 0;
    // The MCU before, as the converter saw it: its blocks are what the MCU buffer holds there.
    const CoefficientBuffer* last_mcu = nullptr;
};

// Sets the record from `s`: input, bit reader, predictors, restart countdown and the blocks of
// the MCU buffer that an MCU of this scan writes. Where memory for the blocks read ahead runs
// out, throws std::bad_alloc with the record's input set.
void take_up(DecoderState& state, TakeUpState& s, const ScanTables& tables, ChunkMode mode);
