#include "threads/writer_thread.h"

#include <algorithm>
#include <new>

#include "threads/ordered_writer.h"

namespace {
// Rows in flight: enough for either thread to go on for some milliseconds while the other is
// held up (a virtual processor taken away for a while, a write that waits), few enough that
// their fresh pages cost little (docs/performance.md has the sizes tried).
constexpr std::size_t ring_bytes = 4u << 20;
constexpr long min_slots = 4, max_slots = 32;
}  // namespace

int decode_rows_for_writer(RowDecoder& rows, OrderedWriter& writer, long first, bool to_pixels) {
    int fault = 0;
    for (long row = first; row < writer.rows(); ++row) {
        RowSlot* s = writer.slot_for(row);
        if (s == nullptr) break;  // a write has failed
        s->pixels_hold_row = to_pixels;
        if (to_pixels) s->fault = hold_console_of(*rows.state.console, s->console, [&] { rows.decode_row_to_pixels(s->pixels); });
        else s->fault = decode_row_holding_console(rows, s->planes.lines, s->console);
        if (s->fault != 0) writer.end_before(row + 1);
        writer.publish(row);
        if (s->fault != 0) {
            fault = s->fault;
            break;
        }
    }
    writer.wait_for_rows();
    return writer.status() != 0 ? writer.status() : fault;
}

std::unique_ptr<OrderedWriter> make_row_ring(DecoderState& state, const ScanPlan& plan, int plane_count) {
    const bool to_pixels = plan.pixel_converter != nullptr;
    const std::size_t row_samples = static_cast<std::size_t>(plan.step_y) * static_cast<std::size_t>(state.image_width);
    const std::size_t slot_bytes = to_pixels ? 3 * row_samples : static_cast<std::size_t>(plane_count) * row_samples;
    const long slots = static_cast<long>(std::clamp<std::size_t>(ring_bytes / (slot_bytes + 1), min_slots, max_slots));
    const long row_count = mcu_rows_of(plan, state);
    return std::make_unique<OrderedWriter>(state, plan, std::min(slots, row_count), to_pixels ? 0 : plane_count, to_pixels ? slot_bytes : 0,
                                           row_count);
}

bool decode_scan_with_writer_thread(DecoderState& state, RowDecoder& rows, int plane_count) {
    std::unique_ptr<OrderedWriter> writer;
    try {
        writer = make_row_ring(state, rows.plan, plane_count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!writer->ready() || !writer->start()) return false;
    ++state.thread_report.scans_with_writer;
    if (const int status = decode_rows_for_writer(rows, *writer, 0, rows.plan.pixel_converter != nullptr)) end_run(status);
    return true;
}
