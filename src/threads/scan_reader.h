// The scan reader, on the calling thread: reads the file ahead in the input layer's blocks,
// takes the stuffing and restart markers out of the entropy-coded data, noting where each was,
// and cuts the data into chunks. It stops at the marker that ends the scan; what it read and the
// scan did not use goes back to the input layer when the scan is taken up or ended.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "threads/chunk.h"
#include "threads/take_up.h"

struct DecoderState;

struct ReaderSettings {
    int chunk_bytes;         // a chunk's own bytes, past the first few
    int overlap_bytes;       // bytes of the next chunk a chunk also holds, for its meeting
    unsigned interval;       // MCUs per restart interval, 0 for none
    long needed_intervals;   // intervals the scan's MCUs fill
    std::uint64_t interval_blocks;
    bool small_first_chunks;  // the first chunks small, so that the first rows reach the writer soon
};

class ScanReader {
public:
    ScanReader(const ReaderSettings& settings, ChunkPool& pool);

    // Puts `count` chunks of the size a scan without restart intervals takes into the pool
    // (ChunkPool::prepare); nothing for a scan with them, whose chunks differ in size.
    void prepare_chunks(int count);
    // Starts from where the record's input stands, at the scan's first byte of data; the blocks
    // after it come from the record's input too.
    void start(DecoderState& record);
    // The next chunk, taken from the pool; the last one says so (done() is then true). Can throw
    // std::bad_alloc, with no block read dropped: where memory runs out a block is not read.
    std::unique_ptr<Chunk> next_chunk();
    bool done() const { return done_; }
    long chunks_made() const { return chunks_made_; }
    // The number (0 to 7) of the restart marker after interval j.
    int marker_after_interval(long j) const { return markers_[static_cast<std::size_t>(j - markers_dropped_)]; }
    // The numbers of the markers after intervals before j are not asked for again.
    void forget_markers_before(long j);

    // The blocks of the file that hold nothing at or after de-stuffed bit `bit` are dropped, and
    // so is what the reader noted of the stuffing before it: no later call asks about it.
    void forget_before(std::uint64_t bit);
    // Sets the input of `s` where a reader that fetches a byte at a time stands with the
    // de-stuffed bits before `bit` used: the bytes holding them fetched, with their stuffing, and
    // every block read ahead after given back. The reader is done with the scan then.
    void give_back_input(std::uint64_t bit, TakeUpState& s);

private:
    // A block of the file read ahead, and the scan offset of its bytes[0] (the scan's first byte is 0).
    struct FileBlock {
        InputBlock block;
        std::int64_t start;
    };
    // From `position` of the de-stuffed bytes on, `removed` bytes of the file were taken out before.
    struct Gap {
        std::uint64_t position;
        std::uint64_t removed;
    };

    FileBlock& current_block() { return blocks_[current_ - dropped_]; }
    bool read_block_ahead();
    int next_byte();
    void destuff(std::size_t want);
    std::unique_ptr<Chunk> chunk_of_pending(std::size_t own, std::size_t size);
    // The bytes a chunk holds at least: its own and the next one's first, for the meeting.
    std::size_t chunk_room() const { return static_cast<std::size_t>(settings_.chunk_bytes + settings_.overlap_bytes); }
    int next_chunk_bytes() const;
    std::int64_t file_offset_of(std::uint64_t destuffed) const;
    std::size_t block_holding(std::int64_t offset) const;

    const ReaderSettings settings_;
    ChunkPool& pool_;

    std::deque<FileBlock> blocks_;
    std::size_t current_ = 0, dropped_ = 0;  // the block being de-stuffed, and blocks dropped, counted from the first
    long position_ = 0;                      // in the current block
    std::vector<std::uint8_t> pending_;      // de-stuffed, not yet in a chunk
    std::uint64_t pending_base_ = 0, destuffed_ = 0, removed_ = 0;
    std::vector<std::uint32_t> pending_starts_;  // restart scans: where the intervals in pending_ start
    long next_interval_ = 0;
    bool data_ended_ = false, cut_ready_ = false, done_ = false;
    DecoderState* record_ = nullptr;
    std::size_t cut_bytes_ = 0;  // restart data in a chunk, at least
    long chunks_made_ = 0;
    // What the reader notes grows with the scan: deques, so that what is released goes.
    std::deque<Gap> gaps_;
    std::deque<std::uint8_t> markers_;
    long markers_dropped_ = 0;
};
