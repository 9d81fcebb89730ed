// Modes 5 and 6: area averaging with weights in 128ths while the picture is decoded; each line
// is reduced across, then summed into per-column sums until an output row is complete.
#pragma once

#include "state/decoder_state.h"
#include "state/kernels.h"

bool write_rows_colour_scaled(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
bool write_rows_grey_scaled(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
// The last, partly covered output row, normalised by its coverage. False where a write failed.
bool finish_colour_scaled(DecoderState& state);
bool finish_grey_scaled(DecoderState& state);
