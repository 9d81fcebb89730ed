// A chunk's decodings, each run by one task on a worker: from guessed states, by restart
// intervals, and on past its end until it meets the next chunk's guessed decoding. None prints,
// fails the run or takes a lock; memory running out marks the chunk.
#pragma once

#include "threads/chunk.h"

struct ChunkDecoding {
    const ScanTables& tables;
    ChunkMode mode;
    // Restart scans: MCUs an interval holds, the intervals the scan needs, its MCUs.
    unsigned interval;
    long needed_intervals;
    long scan_mcus;
};

// From the chunk's start (bit 0 with every predictor 0, unless it is decoded again from a true
// state), and where a block cannot be decoded, from a fresh guess a byte further on: codes
// resynchronise.
void decode_from_guesses(const ChunkDecoding& d, Chunk& c) noexcept;

// Each interval from its start, checked to hold its MCUs and end just before its marker.
void decode_intervals(const ChunkDecoding& d, Chunk& c) noexcept;

// Decodes on from where `c`'s guessed decoding ended until it stands where `next` recorded a
// block at the same bit and place, and sets `c.meeting`. `c` and `next` are decoded.
void meet_next_chunk(const ChunkDecoding& d, Chunk& c, const Chunk& next) noexcept;
