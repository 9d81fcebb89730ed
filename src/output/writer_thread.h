// Rows decoded on the calling thread and written on another, through a ring of rows: the
// path of the scans that stay off the workers, where the writes take about as long as decoding.
#pragma once

#include "pixels/row_planes.h"

struct DecoderState;

// Decodes and writes the whole scan. False, with nothing read, when no thread or no memory for
// the ring can be had: then the one-thread loop does the work, as it would have, so nothing fails
// that it would not. A fault or a failed write ends the run as on one thread.
bool decode_scan_with_writer_thread(DecoderState& state, RowDecoder& rows, int plane_count);
