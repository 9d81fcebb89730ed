#include "state/decoder_state.h"

std::unique_ptr<DecoderState> new_record(Console& console) {
    auto state = std::make_unique<DecoderState>();
    set_defaults(*state, console);
    return state;
}

void set_defaults(DecoderState& state, Console& console) {
    state.OutputMode = 0;
    state.info_level = 1;
    state.input_handle = -1;
    state.first_output_width = -1;
    state.console = &console;
}
