/*
 * Turns verified blocks into finished rows on worker threads. For each row the blocks are rebuilt
 * MCU by MCU from the spans' records and go through the inverse DCT, then either straight to
 * pixels or into planes, which are interleaved a strip at a time where the writer takes triplets.
 * prepare_scratch has to succeed before convert runs, since convert takes a plane set from the
 * free list without checking that one is there. The lock guards that list alone; the conversion
 * runs outside it.
 */
#include "threads/row_workers.h"

#include <algorithm>
#include <new>

#include "output/row_writers.h"
#include "platform/builtins.h"

RowConverter::RowConverter(const ScanPlan& plan, ChunkMode mode, const DecoderState& record)
    : plan_(plan), tables_(plan.tables), kernels_(*plan.kernels), mode_(mode), record_(record) {
    mcus_per_row_ = static_cast<int>(mcus_a_row_of(plan, record));
    row_blocks_ = static_cast<std::uint64_t>(mcus_per_row_) * tables_.blocks_per_mcu;
    interleave_ = plan.writer == write_rows_colour || plan.writer == write_rows_grey;
    straight_to_pixels_ = plan.pixel_converter != nullptr;
}

void RowConverter::rebuild_block(const VerifiedSpan& sp, const BlockRecord& r, const McuBlock& mb, CoefficientBuffer& mcu,
                                 std::int16_t** pending, int& pending_count) const {
    std::int16_t* blk = mcu.block[mb.slot][mb.h][mb.v];
    if (mode_ == ChunkMode::luma && mb.slot != 0) return;
    // The record's DC counts from a guessed predictor, and the span's offset makes it true: 5 with
    // offset 12 gives 17, and a quantiser of 16 makes it 272, stored as 34 after the shift in the
    // DC-only and flat cases.
    const auto predictor = static_cast<std::int16_t>(r.dc + sp.dc_offset[mb.slot]);
    const auto dc = static_cast<std::int16_t>(predictor * mb.quant[0]);
    if (mode_ == ChunkMode::dc) {
        blk[0] = static_cast<std::int16_t>(dc >> 3);
        return;
    }
    // A flat block is filled with its final samples here and stays out of `pending`, so the
    // inverse DCT must not run on it.
    if ((r.flags & block_flat) != 0) {
        const auto v = static_cast<std::int16_t>(dc >> 3);
        for (int k = 0; k < 64; ++k) blk[k] = v;
        return;
    }
    start_block(blk, dc);
    // Each entry packs the position in its high half and the signed value in its low half:
    // 0x0005FFFE puts -2 at position 5.
    const std::uint32_t* e = sp.coefficients + r.first;
    for (int k = 0; k < r.count; ++k) blk[e[k] >> 16] = static_cast<std::int16_t>(e[k] & 0xFFFF);
    pending[pending_count++] = blk;
}

bool RowConverter::prepare_scratch(int sets) {
    if (!interleave_ || straight_to_pixels_) return true;
    // A strip of about 256 columns: its three planes fit the first-level cache beside the
    // coefficients.
    strip_mcus_ = std::max(1, 256 / plan_.step_x);
    const int lines = plan_.step_y;
    const std::size_t stride = static_cast<std::size_t>(strip_mcus_) * plan_.step_x + 32;  // room for a converter's last vector
    const std::size_t set_bytes = 3 * static_cast<std::size_t>(lines) * stride;
    try {
        scratch_memory_.reset(new std::uint8_t[static_cast<std::size_t>(sets) * set_bytes]);
        scratch_ = std::make_unique<PlaneLines[]>(static_cast<std::size_t>(sets));
        // Reserved here so that handing a set back in convert never allocates.
        free_scratch_.reserve(static_cast<std::size_t>(sets));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int k = 0; k < sets; ++k)
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < lines; ++i)
                scratch_[k].line_start[p][i] = scratch_memory_.get() + k * set_bytes + (static_cast<std::size_t>(p) * lines + i) * stride;
    for (int k = sets - 1; k >= 0; --k) free_scratch_.push_back(k);
    return true;
}

void RowConverter::convert(long row, long count, const std::vector<VerifiedSpan>& spans, OrderedWriter& writer,
                           CoefficientBuffer& last) const {
    // Each MCU writes every block the converter reads: one buffer serves the rows in turn.
    alignas(32) CoefficientBuffer mcu{};
    // Carried from row to row: blocks are taken in scan order, so it only moves forward.
    std::size_t span = 0;
    int scratch = -1;
    if (interleave_ && !straight_to_pixels_) {
        // As many sets as threads run tasks: one is always free.
        std::lock_guard lock(scratch_mutex_);
        scratch = free_scratch_.back();
        free_scratch_.pop_back();
    }
    for (long r = row; r < row + count; ++r) {
        RowSlot& s = writer.slot_of(r);
        convert_row(r, s, scratch >= 0 ? scratch_[scratch] : s.planes.lines, spans, span, mcu);
    }
    if (scratch >= 0) {
        std::lock_guard lock(scratch_mutex_);
        free_scratch_.push_back(scratch);
    }
    last = mcu;
    writer.publish(row, count);
}

void RowConverter::convert_row(long row, RowSlot& s, const PlaneLines& planes, const std::vector<VerifiedSpan>& spans,
                               std::size_t& span, CoefficientBuffer& mcu) const {
    std::uint64_t g = static_cast<std::uint64_t>(row) * row_blocks_;
    const int lines = interleave_ ? used_lines(static_cast<int>(row * plan_.step_y)) : 0;
    int strip_x0 = 0;  // where the strip being converted starts, when interleaving
    for (int x = 0; x < mcus_per_row_; ++x) {
        // Holds at most one entry per block, so an MCU may not have more than 48 blocks.
        std::int16_t* pending[48];
        int pending_count = 0;
        // A span can end inside an MCU, so each block looks for its own; the spans must cover the
        // whole row, as the search has no other end.
        for (int u = 0; u < tables_.blocks_per_mcu; ++u, ++g) {
            while (g >= spans[span].first + spans[span].count) ++span;
            const VerifiedSpan& sp = spans[span];
            rebuild_block(sp, sp.blocks[g - sp.first], tables_.blocks[u], mcu, pending, pending_count);
        }
        // Five pending blocks make two pairs and one single.
        int k = 0;
        for (; k + 1 < pending_count; k += 2) kernels_.idct_pair(pending[k], pending[k + 1]);
        if (k < pending_count) kernels_.idct(pending[k]);
        const int x0 = x * plan_.step_x;
        if (straight_to_pixels_) {
            convert_mcu_to_pixels(plan_, mcu, s.pixels, x0, record_.image_width);
            continue;
        }
        // Scratch planes hold one strip, so columns count from its start; without interleaving
        // that start stays 0.
        plan_.converter(mcu, planes, x0 - strip_x0);
        if (interleave_ && (x + 1 == mcus_per_row_ || (x + 1) % strip_mcus_ == 0)) {
            // The last strip is cut at the image's width, leaving out the padding of its last MCU.
            interleave_strip(planes, strip_x0, std::min(x0 + plan_.step_x, record_.image_width), lines, s.pixels);
            strip_x0 = x0 + plan_.step_x;
        }
    }
    s.pixels_hold_row = interleave_;
}

void RowConverter::interleave_strip(const PlaneLines& strip, int x0, int x_end, int lines, std::uint8_t* pixels) const {
    const bool grey = plan_.writer == write_rows_grey;
    const auto width = static_cast<std::size_t>(record_.image_width);
    for (int i = 0; i < lines; ++i) {
        const std::uint8_t* r = strip.line_start[0][i];
        kernels_.interleave(r, grey ? r : strip.line_start[1][i], grey ? r : strip.line_start[2][i],
                            pixels + 3 * (width * static_cast<std::size_t>(i) + static_cast<std::size_t>(x0)), x_end - x0);
    }
}
