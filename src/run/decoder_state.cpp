/*
 * Rebuilds the one global record in place, so references to it stay valid.
 */
#include "run/decoder_state.h"

#include <new>

DecoderState state;

void clear_state() {
    state.~DecoderState();
    new (&state) DecoderState{};
    state.OutputMode = 0;
    state.info_level = 1;
    state.input_handle = -1;
    state.first_output_width = -1;
}
