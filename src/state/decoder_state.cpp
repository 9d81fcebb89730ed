#include "state/decoder_state.h"

#include <new>

DecoderState state;

void clear_state() {
    // The record starts zeroed, as static storage does: the first run leaves its pages untouched,
    // so that only those it uses become resident.
    static bool pristine = true;
    if (!pristine) {
        state.~DecoderState();
        new (&state) DecoderState{};
    }
    pristine = false;
    state.OutputMode = 0;
    state.info_level = 1;
    state.input_handle = -1;
    state.first_output_width = -1;
}
