/*
 * Turns coefficients already in the store into pixels or plane lines, several whole rows to a
 * task, in the slots of a ring. start sizes the tasks to the ring and brings up the threads;
 * rows_done and finish then both feed hand_out, which moves next_ up towards finished_. A slot is
 * filled in by the calling thread until its task is queued, then by that task, and goes to the
 * writer with publish.
 */
#include "threads/store_rows.h"

#include <algorithm>
#include <memory>
#include <new>

#include "decode/progressive.h"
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

StoreRows::StoreRows(DecoderState& state, RowDecoder& rows, int plane_count, int workers, std::string* writer_text)
    : state_(state), rows_(rows), plane_count_(plane_count), workers_(workers), writer_text_(writer_text) {}

// Defined here, where the types the members point to are complete. Members are destroyed in
// reverse order, so the pool joins its workers before the event count and the ring they use are
// gone.
StoreRows::~StoreRows() = default;

bool StoreRows::start() {
    const ScanPlan& plan = rows_.plan;
    row_count_ = mcu_rows_of(plan, state_);
    try {
        writer_ = make_row_ring(state_, plan, plane_count_);
        events_ = std::make_unique<EventCount>();
        tasks_ = std::make_unique<TaskPool>(*events_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const long row_samples = static_cast<long>(plan.step_y) * state_.image_width;
    // With width 640 and step_y 8 a row has 5120 samples, and 65536 / 5120 gives 12 rows; a ring
    // of 16 slots cuts that to 4. The inner max keeps the upper bound at 1 where the ring has
    // fewer than four slots.
    rows_a_task_ = std::clamp(task_pixels / std::max(1L, row_samples), 1L, std::max(1L, writer_->slots() / 4));
    writer_->hold_text_in(writer_text_);
    if (!writer_->ready() || !tasks_->start(workers_)) return false;
    if (!writer_->start()) return false;
    ++(workers_ > 0 ? state_.thread_report.scans_on_workers : state_.thread_report.scans_with_writer);
    return true;
}

void StoreRows::rows_done(long rows) {
    finished_ = std::min(rows, row_count_);
    // Where memory for a task runs out, the rows wait for finish(), after the scan, where the
    // rows handed out after the scans would meet it too.
    try {
        hand_out(false);
    } catch (const std::bad_alloc&) {
    }
}

void StoreRows::hand_out(bool wait) {
    const ScanPlan& plan = rows_.plan;
    const long mcus_a_row = mcus_a_row_of(plan, state_);
    const bool to_pixels = plan.pixel_converter != nullptr;
    OrderedWriter& writer = *writer_;
    DecoderState& state = state_;
    const StoreMcu kind = kind_of(plan);
    const auto convert = [&writer, &state, &plan, kind, mcus_a_row, to_pixels](long first, long count) noexcept {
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
    while (!stopped_ && next_ < row_count_) {
        const long row = next_;
        const long count = std::min(rows_a_task_, row_count_ - row);
        // Tasks go out whole: with 4 rows a task, next_ at 8 and finished_ at 10, nothing is
        // queued until row 11 is finished too. The scan's last task is cut to the rows left, so it
        // does not wait for rows past the end.
        if (row + count > finished_) return;  // the scan has not passed them yet
        const long last = row + count - 1;
        if (wait) {
            if (writer.slot_for(last) == nullptr) stopped_ = true;  // a write has failed
        } else if (writer.status() != 0) {
            stopped_ = true;
        } else if (last >= writer.written() + writer.slots()) {
            return;  // no room in the ring yet: later
        }
        if (stopped_) return;
        for (long r = row; r < row + count; ++r) {
            RowSlot& s = writer.slot_of(r);
            s.console.clear();
            s.fault = 0;
            s.pixels_hold_row = to_pixels;
        }
        Lock lock = tasks_->lock();
        tasks_->enqueue(lock, [convert, row, count] { convert(row, count); }, TaskPool::Queue::urgent);
        // Without workers, this thread converts the rows itself.
        if (tasks_->workers() == 0) tasks_->run_one(lock);
        // Moved only after enqueue, so that rows whose task found no memory are tried again by the
        // next call.
        next_ = row + count;
    }
}

int StoreRows::finish() {
    finished_ = row_count_;
    hand_out(true);
    // The queued row tasks are kept: dropping them would leave rows the writer waits for
    // unpublished.
    tasks_->drain(true);
    writer_->wait_for_rows();
    return writer_->status();
}
