// Rows decoded on the calling thread and written on another, through a ring of rows: the
// path of the scans that stay off the workers, where the writes take about as long as decoding.
#pragma once

#include "pixels/row_planes.h"
#include "threads/ordered_writer.h"

#include <memory>

struct DecoderState;

// The ring of rows for a scan one thread decodes, or one converted from a progressive frame's
// store: where the plan converts straight into triplets, the rows go into the ring that way and
// the writer only writes; otherwise each slot holds `plane_count` planes, which the writer
// interleaves as it writes them. About 4 MB of rows, 4 to 32 of them, the scan's at most.
std::unique_ptr<OrderedWriter> make_row_ring(DecoderState& state, const ScanPlan& plan, int plane_count);

// Decodes rows first .. writer's last on this thread into the writer's ring, in triplets where
// `to_pixels`, each written in its turn by the writer thread, and waits for them to be written.
// Returns the status that ends the run, 0 for none: a fault in the data (after the rows before it
// are written, as one thread would), or a write that failed.
int decode_rows_for_writer(RowDecoder& rows, OrderedWriter& writer, long first, bool to_pixels);

// Decodes and writes the whole scan. False, with nothing read, when no thread or no memory for
// the ring can be had: then the one-thread loop does the work, as it would have, so nothing fails
// that it would not. A fault or a failed write ends the run as on one thread.
bool decode_scan_with_writer_thread(DecoderState& state, RowDecoder& rows, int plane_count);
