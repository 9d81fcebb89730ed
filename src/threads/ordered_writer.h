// The writer thread: rows of MCUs, converted on other threads in any order, reach the Q0 file in
// the order of the rows, and the console in the order of the one-thread loop. What converting a
// row printed travels with the row and is printed just before its write, so a write that fails
// is reported before anything later rows printed, and a fault in the data after every row
// before it has been written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pixels/row_planes.h"

// A row on its way out, with how its decoding ended: what it printed and the status of a fault
// met in it travel with it to its turn, where the writer prints them, writes the row or ends
// there. From the moment the row may be filled (slot_for, or slot_of for a row below written()
// + slots()) until publish, it belongs to the threads that fill it: on the workers, the calling
// thread writes what the row printed as it hands the row out, and the worker that converts it
// the rest. From publish until it is written, it belongs to the writer.
struct RowSlot {
    Planes planes;
    std::uint8_t* pixels = nullptr;  // a full-size row interleaved by its converter, where used
    bool pixels_hold_row = false;    // the writer writes `pixels`, not the planes
    HeldConsole console;             // what decoding the row printed
    int fault = 0;                   // the status of a fault met decoding the row, or 0
};

class OrderedWriter {
public:
    // A ring of `slots` rows, each with `plane_count` planes, and `pixel_bytes` of interleaved
    // pixels where not 0. `rows` rows are to be written.
    // The writer thread writes the rows into `state`'s Q0 file and prints what they hold, and a
    // write that failed, to its console.
    OrderedWriter(DecoderState& state, const ScanPlan& plan, long slots, int plane_count, std::size_t pixel_bytes, long rows);
    ~OrderedWriter();
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // False when memory for the ring ran out.
    bool ready() const { return ready_; }
    long slots() const { return slots_; }
    // The rows the scan has: the writer writes rows 0 .. rows() - 1, unless ended before.
    long rows() const { return rows_; }
    // What the writer prints waits in `*held` from the start (called before it) until the
    // calling thread prints it, once the writer has ended.
    void hold_text_in(std::string* held) { held_text_ = held; }
    // Starts the writer thread; false, with nothing started, when the system gives none.
    bool start();
    // Called on the writer thread after each row written, or a write that failed, with the rows
    // written so far.
    void set_row_done_hook(std::function<void(long)> hook) { row_done_ = std::move(hook); }

    // The slot of `row` without waiting: for a row below written() + slots().
    RowSlot& slot_of(long row) { return ring_[static_cast<std::size_t>(row % slots_)]; }
    // Waits until `row` may be filled; nullptr once a write has failed or the writer was stopped.
    RowSlot* slot_for(long row);
    // Rows first .. first + count - 1 are filled; each is written in its turn.
    void publish(long first, long count = 1);
    // No row from `rows` on will be published: the writer stops after row rows - 1.
    void end_before(long rows);

    // Rows written so far, and the status of a write that failed (0 while none has). In one
    // order for every thread: the calling thread tests them after it says what it waits for,
    // and the writer reads that after storing them, without a lock between the two.
    long written() const { return written_.load(); }
    int status() const { return status_.load(); }

    // Waits for the rows to be written and ends the writer thread.
    void wait_for_rows();
    // Ends the writer thread at once, whatever is still to write.
    void stop();

private:
    void write_rows() noexcept;

    DecoderState& state_;
    const ScanPlan& plan_;
    long slots_;
    std::unique_ptr<std::uint8_t[]> pixel_memory_;  // every slot's pixels
    std::unique_ptr<RowSlot[]> ring_;
    std::unique_ptr<long[]> ready_row_;  // the row each slot holds, published, or -1
    bool ready_ = true;
    std::function<void(long)> row_done_;
    std::string* held_text_ = nullptr;

    std::mutex mutex_;
    std::condition_variable row_published_, row_written_;
    long rows_;
    long rows_to_write_;
    long waiting_for_ = -1;  // the row the writer waits for, or -1
    bool stopped_ = false;
    std::atomic<long> written_{0};
    std::atomic<int> status_{0};
    std::thread thread_;
};
