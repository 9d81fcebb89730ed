/*
 * Turns runs of MCU rows from verified block records into samples in the writer's slots. convert
 * walks the rows with one coefficient buffer and one forward-moving span index, and convert_row
 * picks the loop made for the mode. That loop rebuilds the blocks of an MCU, runs the inverse DCT
 * on those that need it, then converts either straight to pixels or through planes, which are
 * interleaved strip by strip at full size. Tasks share the object; of its members they change only
 * the list of free scratch sets, under scratch_mutex_. prepare_scratch has to succeed before
 * convert is called.
 */
#include "threads/row_converter.h"

#include <algorithm>
#include <new>

#include "decode/block_start.h"
#include "output/row_writers.h"
#include "platform/builtins.h"

RowConverter::RowConverter(const ScanPlan& plan, ChunkMode mode, const DecoderState& record)
    : plan_(plan), tables_(plan.tables), kernels_(*plan.kernels), mode_(mode), record_(record) {
    mcus_per_row_ = static_cast<int>(mcus_a_row_of(plan, record));
    row_blocks_ = static_cast<std::uint64_t>(mcus_per_row_) * tables_.blocks_per_mcu;
    interleave_ = plan.writer == write_rows_colour || plan.writer == write_rows_grey;
    straight_to_pixels_ = plan.pixel_converter != nullptr;
}

namespace {

// Where each block of an MCU goes, worked out once for a row.
struct BlockPlace {
    std::int16_t* block;
    int slot;
    int quant_dc;
};

// A block from its record into the MCU buffer; one that still needs its inverse DCT goes on
// `pending`. Inlined into a loop made for each mode, so that nothing is tested per block but the
// block's own record.
template <ChunkMode mode>
TEMBRO_ALWAYS_INLINE void rebuild_block(const VerifiedSpan& sp, const BlockRecord& r, const BlockPlace& place,
                                        std::int16_t** pending, int& pending_count) {
    std::int16_t* blk = place.block;
    if (mode == ChunkMode::luma && place.slot != 0) return;
    // The record's DC lacks what came before its span, which dc_offset supplies for each slot. A
    // record of -5 with offset 40 gives 35; times a quantiser of 16 that is 560, and 560 >> 3
    // stores the sample value 70.
    const auto predictor = static_cast<std::int16_t>(r.dc + sp.dc_offset[place.slot]);
    const auto dc = static_cast<std::int16_t>(predictor * place.quant_dc);
    if (mode == ChunkMode::dc) {
        blk[0] = static_cast<std::int16_t>(dc >> 3);
        return;
    }
    // With DC alone the inverse DCT gives one value everywhere, so the block is filled with
    // finished samples and stays off `pending`.
    if ((r.flags & block_flat) != 0) {
        const auto v = static_cast<std::int16_t>(dc >> 3);
        for (int k = 0; k < 64; ++k) blk[k] = v;
        return;
    }
    start_block(blk, dc);
    // Each entry packs the position in its high 16 bits and the value in its low 16: 0x0003FFFE
    // stores -2 at blk[3].
    const std::uint32_t* e = sp.coefficients + r.first;
    const int count = r.count;
    int k = 0;
    for (; k + 1 < count; k += 2) {  // two a turn: the loop's own work is most of a value's
        const std::uint32_t a = e[k], b = e[k + 1];
        blk[a >> 16] = static_cast<std::int16_t>(a & 0xFFFF);
        blk[b >> 16] = static_cast<std::int16_t>(b & 0xFFFF);
    }
    if (k < count) blk[e[k] >> 16] = static_cast<std::int16_t>(e[k] & 0xFFFF);
    pending[pending_count++] = blk;
}

}  // namespace

bool RowConverter::prepare_scratch(int sets) {
    if (!interleave_ || straight_to_pixels_) return true;
    // A strip of about 256 columns: its three planes fit the first-level cache beside the
    // coefficients.
    strip_mcus_ = std::max(1, 256 / plan_.step_x);
    const int lines = plan_.step_y;
    const std::size_t stride = static_cast<std::size_t>(strip_mcus_) * plan_.step_x + 32;  // room for a converter's last vector
    const std::size_t set_bytes = 3 * static_cast<std::size_t>(lines) * stride;
    try {
        scratch_memory_ = uninitialised_array<std::uint8_t>(static_cast<std::size_t>(sets) * set_bytes);
        scratch_ = std::make_unique<PlaneLines[]>(static_cast<std::size_t>(sets));
        // Reserved here so that handing a set back in convert, which is noexcept, never allocates.
        free_scratch_.reserve(static_cast<std::size_t>(sets));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int k = 0; k < sets; ++k)
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < lines; ++i)
                scratch_[k].line_start[p][i] = scratch_memory_.get() + k * set_bytes + (static_cast<std::size_t>(p) * lines + i) * stride;
    // Pushed from the highest down, so set 0 is on top; the set returned last is the next one
    // taken.
    for (int k = sets - 1; k >= 0; --k) free_scratch_.push_back(k);
    return true;
}

void RowConverter::convert(long row, long count, const std::vector<VerifiedSpan>& spans, OrderedWriter& writer,
                           CoefficientBuffer& last) const noexcept {
    // Each MCU writes every block the converter reads: one buffer serves the rows in turn.
    alignas(32) CoefficientBuffer mcu{};
    // Kept across the rows and only ever moved forward, so the spans must be in block order and
    // cover every row of the run.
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
    // Filled before publish, after which the slots belong to the writer and must not be touched
    // here.
    last = mcu;
    writer.publish(row, count);
}

void RowConverter::convert_row(long row, RowSlot& s, const PlaneLines& planes, const std::vector<VerifiedSpan>& spans,
                               std::size_t& span, CoefficientBuffer& mcu) const {
    switch (mode_) {
        case ChunkMode::full: convert_row_as<ChunkMode::full>(row, s, planes, spans, span, mcu); break;
        case ChunkMode::luma: convert_row_as<ChunkMode::luma>(row, s, planes, spans, span, mcu); break;
        case ChunkMode::dc: convert_row_as<ChunkMode::dc>(row, s, planes, spans, span, mcu); break;
    }
}

template <ChunkMode mode>
void RowConverter::convert_row_as(long row, RowSlot& s, const PlaneLines& planes, const std::vector<VerifiedSpan>& spans,
                                  std::size_t& span, CoefficientBuffer& mcu) const {
    // Blocks are numbered through the whole scan: with 100 MCUs of 6 blocks a row, row 2 starts at
    // block 1200.
    std::uint64_t g = static_cast<std::uint64_t>(row) * row_blocks_;
    const int lines = interleave_ ? used_lines(record_, static_cast<int>(row * plan_.step_y)) : 0;
    const int blocks_per_mcu = tables_.blocks_per_mcu;
    BlockPlace places[max_mcu_blocks];
    // The pointers lead into `mcu`, which is reused for each MCU, so they hold for the whole row.
    for (int u = 0; u < blocks_per_mcu; ++u) {
        const McuBlock& mb = tables_.blocks[u];
        places[u] = {mcu.block[mb.slot][mb.h][mb.v], mb.slot, mb.quant[0]};
    }
    int strip_x0 = 0;  // where the strip being converted starts, when interleaving
    for (int x = 0; x < mcus_per_row_; ++x) {
        std::int16_t* pending[max_mcu_blocks];
        int pending_count = 0;
        while (g >= spans[span].first + spans[span].count) ++span;
        // A span of blocks 1200 to 1799 holds the whole of a 6-block MCU at 1794, as 1800 <= 1800;
        // one starting at 1797 is split and looks up its span block by block.
        if (const VerifiedSpan& sp = spans[span]; g + static_cast<std::uint64_t>(blocks_per_mcu) <= sp.first + sp.count) {
            // The whole MCU in one span, as nearly all are.
            const BlockRecord* r = sp.blocks + (g - sp.first);
            for (int u = 0; u < blocks_per_mcu; ++u) rebuild_block<mode>(sp, r[u], places[u], pending, pending_count);
            g += static_cast<std::uint64_t>(blocks_per_mcu);
        } else {
            for (int u = 0; u < blocks_per_mcu; ++u, ++g) {
                while (g >= spans[span].first + spans[span].count) ++span;
                const VerifiedSpan& part = spans[span];
                rebuild_block<mode>(part, part.blocks[g - part.first], places[u], pending, pending_count);
            }
        }
        int k = 0;
        // Five pending blocks make two pairs and a single one. In dc mode none are pending, and
        // neither call is made.
        for (; k + 1 < pending_count; k += 2) kernels_.idct_pair(pending[k], pending[k + 1]);
        if (k < pending_count) kernels_.idct(pending[k]);
        const int x0 = x * plan_.step_x;
        if (straight_to_pixels_) {
            convert_mcu_to_pixels(record_, plan_, mcu, s.pixels, x0, record_.image_width);
            continue;
        }
        // The column is counted from the strip's start, since a scratch set is only one strip
        // wide. Without interleaving strip_x0 stays 0 and this is the column in the row.
        plan_.converter(record_, mcu, planes, x0 - strip_x0);
        // With 40 MCUs a row and 16 a strip, strips end after MCUs 15, 31 and 39. At 16 columns an
        // MCU the last ends at column 640, cut to the image width, say 630, so that no pixel runs
        // into the next line.
        if (interleave_ && (x + 1 == mcus_per_row_ || (x + 1) % strip_mcus_ == 0)) {
            interleave_strip(planes, strip_x0, std::min(x0 + plan_.step_x, record_.image_width), lines, s.pixels);
            strip_x0 = x0 + plan_.step_x;
        }
    }
    // Set for each row, true or false, because the slot still carries the flag of the row it held
    // before.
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
