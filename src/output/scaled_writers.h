// Modes 5 and 6: area averaging with weights in 128ths while the picture is decoded; each line
// is reduced across, then summed into per-column sums until an output row is complete.
#pragma once

#include "state/decoder_state.h"
#include "state/kernels.h"

void write_rows_colour_scaled(const Kernels& k, const PlaneLines& in, int row0);
void write_rows_grey_scaled(const Kernels& k, const PlaneLines& in, int row0);
// The last, partly covered output row, normalised by its coverage.
void finish_colour_scaled();
void finish_grey_scaled();
