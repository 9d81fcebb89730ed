/*
 * Decodes the rows of a scan on the calling thread and passes each through a slot to an
 * OrderedWriter, returning false before any row is decoded if the writer cannot be prepared or
 * started.
 */
#include "output/writer_thread.h"

#include "output/ordered_writer.h"

namespace {
constexpr long ring_slots = 4;
}  // namespace

bool decode_scan_with_writer_thread(RowDecoder& rows, int plane_count) {
    const ScanPlan& plan = rows.plan;
    const long row_count = mcu_rows_of(plan, state);
    OrderedWriter writer(plan, ring_slots, plane_count, 0, row_count);
    if (!writer.ready() || !writer.start()) return false;
    int fault = 0;
    for (long row = 0; row < row_count; ++row) {
        RowSlot* s = writer.slot_for(row);
        if (s == nullptr) break;  // a write has failed
        s->fault = decode_row_holding_console(rows, s->planes.lines, s->console);
        // The limit is set before publishing and still includes the faulty row.
        if (s->fault != 0) writer.end_before(row + 1);
        writer.publish(row);
        if (s->fault != 0) {
            fault = s->fault;
            break;
        }
    }
    writer.wait_for_rows();
    // A write failure takes precedence over a decoding fault.
    if (writer.status() != 0) throw ExitRequest{writer.status()};
    if (fault != 0) throw ExitRequest{fault};
    return true;
}
