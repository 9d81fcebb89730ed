/*
 * Turns a chunk's bytes into block records in three ways, each driving decode_chunk_blocks with a
 * cursor that it moves forward. Without restart markers, decode_from_guesses runs first on a chunk
 * and on its successor; meet_next_chunk then carries on from the first one's guessed_end and
 * compares positions with the successor's records. With restart markers, decode_intervals does the
 * whole work, since each interval starts from a known state.
 */
#include "threads/chunk_decoding.h"

#include <algorithm>
#include <new>

void decode_from_guesses(const ChunkDecoding& d, Chunk& c) noexcept {
    ChunkCursor cur = c.start;
    try {
        for (;;) {
            if (decode_chunk_blocks(d.tables, d.mode, c.bytes.get(), c.own_bits, c.limit_bits, cur, c.records)) break;
            // The next byte boundary strictly after the failing bit, so each retry moves forward
            // and the loop ends: bit 13 gives 16, and bit 16 gives 24.
            const std::uint64_t next = ((cur.bit >> 3) + 1) << 3;
            if (next >= c.own_bits) {
                c.guessed_end_irregular = true;
                break;
            }
            // The record count so far is the index the next run's first record will get; a run
            // that yields nothing leaves two breaks with the same index.
            c.breaks.push_back({c.records.blocks.size(), cur.bit});
            cur = {next, 0, {0, 0, 0}};
        }
    } catch (const std::bad_alloc&) {
        c.out_of_memory = true;
    }
    c.guessed_end = cur;
}

void decode_intervals(const ChunkDecoding& d, Chunk& c) noexcept {
    try {
        const long per_mcu = d.tables.blocks_per_mcu;
        const auto interval = static_cast<long>(d.interval);
        for (std::size_t k = 0; k < c.interval_starts.size(); ++k) {
            const long j = c.first_interval + static_cast<long>(k);
            if (j >= d.needed_intervals) break;
            // The scan's last interval may be short: with 100 MCUs in intervals of 30, interval 3
            // holds 10.
            const long mcus = std::min<long>(interval, d.scan_mcus - j * interval);
            const std::uint64_t end_byte = k + 1 < c.interval_starts.size() ? c.interval_starts[k + 1] : c.limit_bits / 8;
            ChunkCursor cur{8 * static_cast<std::uint64_t>(c.interval_starts[k]), 0, {0, 0, 0}};
            const std::size_t before = c.records.blocks.size();
            const bool ok = decode_chunk_blocks(d.tables, d.mode, c.bytes.get(), 8 * end_byte, 8 * end_byte, cur, c.records,
                                                static_cast<std::uint64_t>(mcus * per_mcu));
            const std::size_t got = c.records.blocks.size() - before;
            // Recorded before the check, so the blocks decoded ahead of a failure can still be
            // committed.
            c.pieces.push_back({before, got, cur.bit});
            // The marker must follow the interval's last byte straight away.
            if (!ok || got < static_cast<std::size_t>(mcus * per_mcu) ||
                (j + 1 < d.needed_intervals && (cur.bit + 7) / 8 != end_byte)) {
                // The end is rounded up to whole bytes: data ending at bit 83 needs end_byte 11.
                c.intervals_failed = true;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        c.out_of_memory = true;
    }
}

namespace {

// The predictor a chunk's guessed records counted for `slot` before record j, in the chunk's terms.
std::int16_t guessed_predictor_before(const ChunkDecoding& d, const Chunk& c, std::size_t j, int slot) {
    // Predictors restart from 0 at each break, so the search back must not cross the start of the
    // run holding j.
    std::size_t run_start = 0;
    for (const RunBreak& b : c.breaks)
        if (b.index <= j) run_start = b.index;
    for (std::size_t k = j; k > run_start; --k) {
        const BlockRecord& r = c.records.blocks[k - 1];
        if (d.tables.blocks[r.flags & block_position_mask].slot == slot) return r.dc;
    }
    return 0;
}

}  // namespace

void meet_next_chunk(const ChunkDecoding& d, Chunk& c, const Chunk& next) noexcept {
    ChunkCursor cur = c.guessed_end;
    const std::vector<BlockRecord>& rec = next.records.blocks;
    // Bits to add to a position in `next` to count it from c's first byte: bases 1000 and 1400
    // give 3200.
    const std::uint64_t shift = 8 * (next.base - c.base);
    std::size_t j = 0;
    bool met = false;
    try {
        while (!c.guessed_end_irregular && !c.out_of_memory && !next.out_of_memory) {
            while (j < rec.size() && rec[j].bit + shift < cur.bit) ++j;
            // Both sides only move forward: records behind the cursor are skipped, and one block
            // is decoded when the cursor is behind or the block places differ.
            if (j == rec.size()) break;
            if (rec[j].bit + shift == cur.bit && (rec[j].flags & block_position_mask) == cur.position) {
                met = true;
                break;
            }
            if (cur.bit >= c.limit_bits) break;
            if (!decode_chunk_blocks(d.tables, d.mode, c.bytes.get(), c.limit_bits, c.limit_bits, cur, c.meeting.blocks, 1)) break;
        }
    } catch (const std::bad_alloc&) {
        met = false;
        c.meeting.out_of_memory = true;
    }
    c.meeting.end = cur;
    c.meeting.next_record = j;
    c.meeting.met = met;
    // Both predictors are relative to their own chunk's guess, so the committer adds this
    // difference to the offset it already carries: 40 here against 12 there gives 28.
    if (met)
        for (int s = 0; s < 3; ++s)
            c.meeting.dc_offset[s] = static_cast<std::int16_t>(cur.predictor[s] - guessed_predictor_before(d, next, j, s));
}
