// The rows of a progressive frame from its coefficient store on the workers: each row depends on
// the store alone, so rows go to the workers in any order and the ordered writer writes them in
// turn. They can follow the frame's last scan as it goes, row by row.
#pragma once

#include <memory>
#include <string>

#include "decode/progressive.h"
#include "pixels/row_planes.h"

struct DecoderState;
class OrderedWriter;
class TaskPool;
struct EventCount;

// Hands the rows of the store, as far as they are finished, to the workers, and the workers'
// rows to the writer thread.
class StoreRows final : public ScanProgress {
public:
    // With `workers` workers (none: this thread converts the rows as it hands them out). What the
    // writer prints waits in `*writer_text` where given, for the calling thread to print.
    StoreRows(DecoderState& state, RowDecoder& rows, int plane_count, int workers, std::string* writer_text = nullptr);
    ~StoreRows();
    StoreRows(const StoreRows&) = delete;
    StoreRows& operator=(const StoreRows&) = delete;

    // Starts the workers and the writer; false, with nothing started, where the threads or their
    // memory cannot be had.
    bool start();
    // Rows 0 .. rows - 1 are finished: those there is room for in the ring go to the workers now,
    // the others later. Never waits.
    void rows_done(long rows) override;
    // Every row is finished: hands out the rest as the ring makes room and waits until the
    // writer has written them, or a write has failed. Returns the writer's status (0: written).
    int finish();

private:
    void hand_out(bool wait);

    DecoderState& state_;
    RowDecoder& rows_;
    const int plane_count_;
    const int workers_;
    std::string* const writer_text_;
    long row_count_ = 0;
    long rows_a_task_ = 1;
    long finished_ = 0;  // rows finished by the scan
    long next_ = 0;      // the first row not handed out
    bool stopped_ = false;
    std::unique_ptr<OrderedWriter> writer_;
    std::unique_ptr<EventCount> events_;
    std::unique_ptr<TaskPool> tasks_;
};
