// What crosses between the parts of a threaded scan: a chunk of entropy-coded data with what its
// decoding found, and a verified span of blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "decode/chunk_decoder.h"

// A guessed decoding of a chunk ran into a block it could not decode; the next run of guesses
// starts at record `index`.
struct RunBreak {
    std::size_t index;
    std::uint64_t fail_bit;
};

// The blocks of one restart interval decoded in a chunk.
struct IntervalPiece {
    std::size_t first;     // its first record
    std::size_t count;
    std::uint64_t end_bit;  // where its data ended, before its marker
};

// A stretch of the scan's bytes, de-stuffed, and the decodings of it.
//
// Its bytes: [0, own_bits) are its own; past them up to limit_bits lie the next chunk's first
// bytes (the overlap), then chunk_guard_bytes of zeroes. Written by the scan reader before the
// chunk is handed out, read-only afterwards.
//
// `records` holds the chunk's own decoding. Without restart markers, that is the decoding that
// starts from a guessed state at bit 0
// (the true one for chunk 0): runs of records separated by `breaks`. Only a run that starts at a
// record the chunk before met (`meeting.next_record`), or at bit 0 of chunk 0, is true, and only
// up to the next break or, where the last run ended irregularly, to `guessed_end`. `meeting`
// holds the chunk's decoding on past its end, from the true state there, until it stood where
// `records` of the next chunk has a record with the same bit and block place; from that record
// on, the next chunk's records are true, their DCs off by `meeting.dc_offset`. Where they never
// met, the next chunk is decoded again from the true state the meeting ended in (`from_true_state`):
// its first run is then true from its first record, its DCs counted on from the meeting's.
//
// With restart markers, the chunk holds whole intervals (`interval_starts`), each decoded from
// its start, where the state is known, into `records`, interval by interval: `pieces`;
// `intervals_failed` where one did not decode exactly to its marker.
//
// Each result is written by the one task that makes it and read by others only after that task
// said it was done, under the scan's lock (`decoded`, `meeting.done`).
struct Chunk {
    long index = 0;
    std::uint64_t base = 0;  // offset of its first byte in the scan's de-stuffed bytes
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t bytes_room = 0;
    std::uint64_t own_bits = 0;
    std::uint64_t limit_bits = 0;
    bool last = false;  // the scan's data ends in it

    // Scans with restart markers.
    long first_interval = -1;  // the number of its first interval, -1 without restart markers
    std::vector<std::uint32_t> interval_starts;  // byte offsets
    std::vector<IntervalPiece> pieces;
    bool intervals_failed = false;

    ChunkOutput records;
    std::vector<RunBreak> breaks;
    bool guessed_end_irregular = false;  // the last run ended at a block it could not decode, at guessed_end.bit
    ChunkCursor guessed_end{};
    bool out_of_memory = false;
    bool decoded = false;
    bool from_true_state = false;  // decoded from the state the chunk before ended its meeting in
    ChunkCursor start{};           // where its decoding starts: bit 0 with a guessed state, unless from_true_state

    struct Meeting {
        ChunkOutput blocks;         // decoded past the chunk's end, in its bytes
        bool claimed = false;       // a task has taken it on
        bool done = false;
        bool met = false;           // the states met; otherwise the next chunk is decoded again
        bool out_of_memory = false;  // then the scan is taken up where it stopped
        std::size_t next_record = 0;  // the record of the next chunk where they met
        std::int16_t dc_offset[3] = {};  // true predictor minus the next chunk's, there
        ChunkCursor end{};          // the true state where this decoding stopped
    } meeting;

    // Committing, on the committing thread alone.
    bool own_records_committed = false;
    bool goes_on = false;          // the scan goes on past its own records
    std::uint64_t blocks_before_end = 0;  // once committed: blocks of the scan before its end

    // Back to a fresh chunk, keeping the room its buffers have.
    void reset();
    // Its decodings dropped, its bytes kept, to be decoded again from `start`.
    void decode_again_from(const ChunkCursor& start);
};

// Chunks whose rows are written, for the next ones: their memory is resident and their lists
// keep their room. Shared by the reader and the committer.
class ChunkPool {
public:
    // `count` spare chunks with room for `bytes` bytes and for what `bits` of data decode to in a
    // photograph, made before the workers start: memory mapped while they run holds every
    // thread's page faults up. Where memory runs out, fewer.
    void prepare(int count, std::size_t bytes, std::uint64_t bits);
    // A chunk with room for `bytes` bytes.
    std::unique_ptr<Chunk> take(std::size_t bytes);
    // Takes `c`; where memory for that runs out, throws std::bad_alloc and `c` keeps it.
    void give_back(std::unique_ptr<Chunk>& c);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Chunk>> spares_;
};

// Consecutive verified blocks of the scan: block `first` of the scan is blocks[0].
struct VerifiedSpan {
    const BlockRecord* blocks;
    const std::uint32_t* coefficients;
    std::uint64_t first;
    std::uint64_t count;
    std::uint64_t base_bit;  // of the chunk whose bits the records count
    std::uint64_t end_bit;   // after the last block, counted like the records
    std::int16_t dc_offset[3];  // added to the records' DC to give the true predictors
    // Restart scans: the chunk's intervals from `first_interval` on, each ending before its
    // marker.
    const IntervalPiece* pieces;
    long first_interval;
};
