// Eighth size: one pixel per 8 x 8 block, written byte by byte to the buffered Q0 stream.
#pragma once

#include "state/decoder_state.h"
#include "state/kernels.h"

// The kernels are not used: one byte at a time is all there is to do.
bool write_rows_colour_eighth(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
bool write_rows_grey_eighth(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
