#include "threads/store_rows.h"

#include <algorithm>
#include <memory>
#include <new>

#include "decode/progressive.h"
#include "platform/console.h"
#include "state/decoder_state.h"
#include "threads/ordered_writer.h"
#include "threads/task_pool.h"
#include "threads/writer_thread.h"

namespace {

// Rows a task converts: a few, so that a worker is not woken for each small row.
constexpr long task_pixels = 1L << 16;

StoreMcu kind_of(const ScanPlan& plan) {
    return plan.decoder == store_mcu_dc ? StoreMcu::dc : plan.decoder == store_mcu_luma ? StoreMcu::luma : StoreMcu::full;
}

}  // namespace

bool convert_store_on_threads(DecoderState& state, RowDecoder& rows, int plane_count) {
    const ScanPlan& plan = rows.plan;
    const long row_count = mcu_rows_of(plan, state);
    const long mcus_a_row = mcus_a_row_of(plan, state);
    const bool to_pixels = plan.pixel_converter != nullptr;
    std::unique_ptr<OrderedWriter> ring;
    try {
        ring = make_row_ring(state, plan, plane_count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    OrderedWriter& writer = *ring;
    const long row_samples = static_cast<long>(plan.step_y) * state.image_width;
    const long rows_a_task = std::clamp(task_pixels / std::max(1L, row_samples), 1L, std::max(1L, writer.slots() / 4));
    EventCount events;
    TaskPool tasks(events);
    if (!writer.ready() || !tasks.start(state.threads - 1)) return false;
    if (!writer.start()) return false;
    ++state.thread_report.scans_on_workers;
    const StoreMcu kind = kind_of(plan);
    const auto convert = [&, kind](long first, long count) noexcept {
        alignas(32) CoefficientBuffer mcu{};
        for (long row = first; row < first + count; ++row) {
            RowSlot& s = writer.slot_of(row);
            const long m0 = row * mcus_a_row;
            for (long x = 0; x < mcus_a_row; ++x) {
                const int x0 = static_cast<int>(x * plan.step_x);
                mcu_from_store(plan.tables, m0 + x, kind, mcu);
                if (to_pixels) convert_mcu_to_pixels(state, plan, mcu, s.pixels, x0, state.image_width);
                else plan.converter(state, mcu, s.planes.lines, x0);
            }
        }
        writer.publish(first, count);
    };
    for (long row = 0; row < row_count; row += rows_a_task) {
        const long count = std::min(rows_a_task, row_count - row);
        if (writer.slot_for(row + count - 1) == nullptr) break;  // a write has failed
        for (long r = row; r < row + count; ++r) {
            RowSlot& s = writer.slot_of(r);
            s.console.clear();
            s.fault = 0;
            s.pixels_hold_row = to_pixels;
        }
        Lock lock = tasks.lock();
        tasks.enqueue(lock, [convert, row, count] { convert(row, count); }, TaskPool::Queue::urgent);
        // Without workers, this thread converts the rows itself.
        if (tasks.workers() == 0) tasks.run_one(lock);
    }
    tasks.drain(true);
    writer.wait_for_rows();
    if (writer.status() != 0) end_run(writer.status());
    return true;
}
