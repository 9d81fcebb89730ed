// A scan decoded on several threads, with exactly the bytes, console and status of the one-thread
// loop. Entropy-coded data is read ahead, cut into chunks and decoded by workers (from restart
// markers, or from a guessed state that later synchronises with the true one); rows of MCUs go
// through the inverse DCT and the converters on the workers and are written in order by a writer
// thread. Anything irregular is left to the one-thread decoder, which takes the scan up at the
// start of the row where it lies, from the state that reading one MCU at a time would have there.
#pragma once

#include "pixels/row_planes.h"

// Whether this scan can go on threads: several threads, a regular layout (slot k is frame
// component k, steps of one MCU), a picture large enough to gain, and no bits buffered.
bool scan_suits_threads(const ScanPlan& plan);

// Decodes and writes the whole scan. False, with nothing read, when the threads or their memory
// cannot be had; a fault or a failed write ends the run as on one thread.
bool decode_scan_on_threads(bool interleaved, const ScanPlan& plan, RowDecoder& rows, int plane_count);
