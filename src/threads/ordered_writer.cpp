/*
 * Threads that finish rows in any order hand them over through a ring of slots, and one writer
 * thread takes them out in row order. Row r lives in slot r % slots_: a filler gets it from
 * slot_for, fills it and calls publish, which stores r in ready_row_; write_rows waits for that
 * number, prints the row's held text, writes its pixels and advances written_. That advance opens
 * the slot for row r + slots_. mutex_ guards the marks and limits, with one condition variable for
 * each direction.
 */
#include "threads/ordered_writer.h"

#include <new>

#include "output/row_writers.h"
#include "platform/builtins.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "state/decoder_state.h"
#include "threads/wake_ups.h"

OrderedWriter::OrderedWriter(DecoderState& state, const ScanPlan& plan, long slots, int plane_count, std::size_t pixel_bytes,
                             long rows)
    : state_(state), plan_(plan), slots_(slots), rows_(rows), rows_to_write_(rows) {
    try {
        // ready_ must be tested before any slot is used: when an allocation throws, ring_ can
        // still be null.
        ring_ = std::make_unique<RowSlot[]>(static_cast<std::size_t>(slots));
        ready_row_ = std::make_unique<long[]>(static_cast<std::size_t>(slots));
        auto sets = std::make_unique<Planes[]>(static_cast<std::size_t>(slots));
        if (!allocate_plane_sets(state, sets.get(), static_cast<std::size_t>(slots), plane_count)) ready_ = false;
        // The rows' pixels in one block: one call for more memory, not one a row, at the start
        // of the scan when every thread waits for the first rows.
        const std::size_t row_bytes = (pixel_bytes + 63) & ~std::size_t{63};
        if (pixel_bytes > 0) pixel_memory_ = uninitialised_array<std::uint8_t>(row_bytes * static_cast<std::size_t>(slots));
        for (long k = 0; k < slots; ++k) {
            // The array starts as zeros, and a 0 in slot 0 would pass for row 0 already published.
            ready_row_[k] = -1;
            ring_[k].planes = std::move(sets[k]);
            if (pixel_bytes > 0) ring_[k].pixels = pixel_memory_.get() + row_bytes * static_cast<std::size_t>(k);
        }
    } catch (const std::bad_alloc&) {
        ready_ = false;
    }
}

OrderedWriter::~OrderedWriter() { stop(); }

bool OrderedWriter::start() { return start_thread(thread_, [this] { write_rows(); }); }

RowSlot* OrderedWriter::slot_for(long row) {
    Lock lock(mutex_);
    // With 8 slots and 3 rows written, rows up to 10 may be filled; row 11 shares slot 3 with row
    // 3, which is still to be written.
    row_written_.wait(lock, [&] { return stopped_ || status() != 0 || row < written() + slots_; });
    if (stopped_ || status() != 0) return nullptr;
    return &slot_of(row);
}

void OrderedWriter::publish(long first, long count) {
    std::lock_guard lock(mutex_);
    for (long row = first; row < first + count; ++row) ready_row_[row % slots_] = row;
    // Other rows placed change nothing for the writer, which waits for its rows in order.
    if (waiting_for_ >= first && waiting_for_ < first + count) row_published_.notify_one();
}

void OrderedWriter::end_before(long rows) {
    std::lock_guard lock(mutex_);
    rows_to_write_ = rows;
    row_published_.notify_one();
}

void OrderedWriter::wait_for_rows() {
    // The test lets stop() follow an earlier wait, and lets the destructor run when no thread was
    // started.
    if (thread_.joinable()) thread_.join();
}

void OrderedWriter::stop() {
    {
        // The lock ends before the join: the writer needs it to leave its wait, so joining while
        // holding it would deadlock.
        std::lock_guard lock(mutex_);
        stopped_ = true;
        row_published_.notify_one();
        row_written_.notify_all();
    }
    wait_for_rows();
}

void OrderedWriter::write_rows() noexcept {
    // Each row's bytes reach the file by the time its successor prints anything (the writer's
    // console sees to that), or the last row counts as written; a write that fails is reported
    // where the row's own would have been.
    Console console(*state_.console, held_text_);
    Q0InWholePages whole(state_, console);
    const auto report_write_failed = [&] {
        console.say(Msg::write_failed);
        return message_status(Msg::write_failed);
    };
    for (long row = 0;; ++row) {
        RowSlot* s;
        bool last;
        {
            Lock lock(mutex_);
            waiting_for_ = row;
            row_published_.wait(lock, [&] { return stopped_ || row >= rows_to_write_ || ready_row_[row % slots_] == row; });
            waiting_for_ = -1;
            if (stopped_ || row >= rows_to_write_) {
                // Stopped, or fewer rows than were meant: the rows written are whole.
                const bool stopped = stopped_;
                int failed = 0;
                {
                    // The last output goes out with the mutex free, so that publishers are not
                    // held up by the file. After a stop, a failure here is not reported.
                    Unlocked free(lock);
                    if (!whole.pages.release() && !stopped) failed = report_write_failed();
                }
                if (failed != 0) {
                    status_.store(failed);
                    row_written_.notify_all();
                }
                return;
            }
            s = &slot_of(row);
            // Decided under the lock, since end_before can change the limit. If the limit drops to
            // row + 1 later, the next turn releases the pages instead.
            last = row + 1 == rows_to_write_;
        }
        int status = 0;
        try {
            if (!s->console.print(console)) {
                status = report_write_failed();
            } else {
                // The row's text is out but its pixels are not written, so written_ stays at this
                // row's number.
                if (s->fault != 0) return;
                const int row0 = static_cast<int>(row * plan_.step_y);
                const bool written = s->pixels_hold_row ? write_interleaved_rows(state_, s->pixels, row0)
                                                        : plan_.writer(state_, *plan_.kernels, s->planes.lines, row0);
                if (!written || (last && !whole.pages.release())) status = report_write_failed();
            }
        } catch (const ExitRequest& e) {
            status = e.status;
        } catch (const std::bad_alloc&) {
            // Output still held goes first; if that fails, the write failure is reported in place
            // of the lack of memory.
            status = whole.pages.release() ? console.report_out_of_memory() : report_write_failed();
        }
        {
            std::lock_guard lock(mutex_);
            if (status != 0) {
                status_.store(status);
            } else {
                // Cleared before written_ advances: a thread that sees the new count may publish
                // row + slots_ into this slot, and a later clear would wipe its mark.
                ready_row_[row % slots_] = -1;
                written_.store(row + 1);
            }
            row_written_.notify_all();
        }
        // Runs without the mutex. After a failure the count excludes the failed row.
        if (row_done_) row_done_(written());
        if (status != 0) return;
    }
}
