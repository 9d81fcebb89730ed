// The row workers: a row of MCUs whose blocks are all verified, from the chunks' records to
// pixels: blocks rebuilt, inverse DCT, the converter into the row's planes and, at full size,
// the row interleaved, so that the writer is left the writes alone.
#pragma once

#include <mutex>
#include <vector>

#include "threads/chunk.h"
#include "threads/ordered_writer.h"

struct DecoderState;

class RowConverter {
public:
    // The record is read, never written, while workers run.
    RowConverter(const ScanPlan& plan, ChunkMode mode, const DecoderState& record);

    // True where the converted rows are interleaved for the writer.
    bool interleaves() const { return interleave_; }
    // Where rows are interleaved, their planes are needed only until then: each task converts
    // a strip of MCUs at a time into a small plane set of its own, taken from `sets`, which stays
    // in the nearest cache, and the ring's planes are left untouched. False when memory for them
    // runs out.
    bool prepare_scratch(int sets);
    std::uint64_t row_blocks() const { return row_blocks_; }
    int mcus_per_row() const { return mcus_per_row_; }

    // Rows [row, row + count) from `spans`, which cover their blocks, into their slots; `last`
    // gets the coefficient buffer of the last MCU as it was converted.
    void convert(long row, long count, const std::vector<VerifiedSpan>& spans, OrderedWriter& writer,
                 CoefficientBuffer& last) const noexcept;

private:
    void convert_row(long row, RowSlot& s, const PlaneLines& planes, const std::vector<VerifiedSpan>& spans,
                     std::size_t& span, CoefficientBuffer& mcu) const;
    template <ChunkMode mode>
    void convert_row_as(long row, RowSlot& s, const PlaneLines& planes, const std::vector<VerifiedSpan>& spans,
                        std::size_t& span, CoefficientBuffer& mcu) const;

    const ScanPlan& plan_;
    const ScanTables& tables_;
    const Kernels& kernels_;
    const ChunkMode mode_;
    const DecoderState& record_;
    int mcus_per_row_;
    std::uint64_t row_blocks_;
    bool interleave_;
    bool straight_to_pixels_;  // the plan's pixel converter writes the row's triplets

    void interleave_strip(const PlaneLines& strip, int x0, int x_end, int lines, std::uint8_t* pixels) const;

    int strip_mcus_ = 1;  // MCUs converted before their strip is interleaved
    std::unique_ptr<std::uint8_t[]> scratch_memory_;
    std::unique_ptr<PlaneLines[]> scratch_;
    mutable std::mutex scratch_mutex_;
    mutable std::vector<int> free_scratch_;  // room for every set, reserved
};
