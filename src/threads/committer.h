// The in-order committer, on the calling thread: takes the chunks in order and turns what their
// decodings found into verified spans of blocks, the blocks one decoder reading the whole scan
// would have decoded. Where the verification fails, it marks the first block not verified, and
// the scan is taken up on one thread from the start of that block's row.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "threads/chunk.h"

// Where reading one MCU at a time stands at the start of a row: the bit its first block starts
// at (before a restart marker due there, which is still to be read) and the predictors after the
// MCU before it.
struct RowStart {
    std::uint64_t bit = 0;
    std::int16_t predictor[3] = {};
};

struct ScanShape {
    std::uint64_t total_blocks;
    std::uint64_t interval_blocks;  // blocks in a restart interval, 0 without restart markers
    unsigned interval;              // MCUs in one
};

class Committer {
public:
    Committer(const ScanTables& tables, ChunkMode mode, const ScanShape& shape);

    // The chunk to commit next.
    long next_chunk() const { return next_chunk_; }
    // Commits what `c`, that chunk, lets it: its own records once it is decoded, what it decoded
    // on into the next chunk once its meeting is done. False where nothing could be committed.
    bool commit(Chunk& c);

    // Whether `c`, the chunk to commit next, is to be decoded again from the state the chunk
    // before ended its meeting in (they did not meet), and that state, in c's bits.
    bool wants_decoded_again(const Chunk& c) const { return decode_next_again_ && !c.from_true_state; }
    const ChunkCursor& true_start() const { return true_start_; }
    // Meetings committed where the chunk's decoding met the next chunk's guessed one.
    long meetings_met() const { return meetings_met_; }

    // Blocks of the scan verified, from the first.
    std::uint64_t verified() const { return verified_; }
    // Whether nothing more is to be verified: the data ended, a block did not decode, memory ran
    // out, or the guessed decodings seldom met. The scan is then taken up on one thread from
    // first_unverified() (the end, where every block was verified).
    bool stopped() const { return stopped_; }
    std::uint64_t first_unverified() const { return first_unverified_; }
    // Nothing from `block` on is to be verified; the earliest such block holds.
    void stop_at(std::uint64_t block);

    // The spans over blocks [from, to), verified.
    std::vector<VerifiedSpan> spans_over(std::uint64_t from, std::uint64_t to) const;
    // The start of the row whose first block is g; the blocks before it are verified.
    RowStart row_start_at(std::uint64_t g) const;
    // Nothing before block g is asked for again: the spans wholly before it go.
    void forget_before(std::uint64_t g);

private:
    void add_span(const Chunk& c, const ChunkOutput& out, std::size_t from, std::size_t to, std::uint64_t end_bit,
                  const std::int16_t* dc_offset, const IntervalPiece* pieces = nullptr);
    const VerifiedSpan& span_of(std::uint64_t g) const;
    std::uint64_t bit_after(std::uint64_t g) const;
    void commit_intervals(const Chunk& c);
    bool commit_own_records(const Chunk& c);
    void commit_meeting(const Chunk& c);

    const ScanTables& tables_;
    const ChunkMode mode_;
    const ScanShape shape_;

    long next_chunk_ = 0;
    std::deque<VerifiedSpan> spans_;  // one or two a chunk: a deque, so that what is forgotten goes
    std::uint64_t verified_ = 0;
    std::size_t next_true_record_ = 0;  // of the next chunk's guessed records: the first true one
    std::int16_t dc_offset_[3] = {};    // true predictor minus the next chunk's guessed one
    bool decode_next_again_ = false;
    long meetings_met_ = 0;
    ChunkCursor true_start_{};
    bool stopped_ = false;
    std::uint64_t first_unverified_ = 0;
};
