// The rows of a progressive frame from its coefficient store on the workers: each row depends on
// the store alone, so rows go to the workers in any order and the ordered writer writes them in
// turn.
#pragma once

#include "pixels/row_planes.h"

struct DecoderState;

// Converts and writes every row of the frame whose plan takes its MCUs from the store. False,
// with nothing written, where the threads or their memory cannot be had.
bool convert_store_on_threads(DecoderState& state, RowDecoder& rows, int plane_count);
