#include "state/decoder_state.h"

#include <cstdlib>
#include <memory>
#include <new>

Record new_record(Console& console) {
    // Zeroed pages fresh from the system, which the record's construction leaves as they are (it
    // writes only its strings, vector and pointers): a run makes resident just the pages it
    // uses, not all of its staging buffer and Huffman tables.
    // calloc aligns for the fundamental types alone; the record's vectors want more.
    std::size_t room = sizeof(DecoderState) + alignof(DecoderState);
    void* memory = std::calloc(1, room);
    void* at = memory;
    if (memory == nullptr || std::align(alignof(DecoderState), sizeof(DecoderState), at, room) == nullptr) {
        std::free(memory);
        throw std::bad_alloc();
    }
    Record state(new (at) DecoderState, FreeRecord{memory});
    set_defaults(*state, console);
    return state;
}

void FreeRecord::operator()(DecoderState* state) const {
    state->~DecoderState();
    std::free(memory);
}

void set_defaults(DecoderState& state, Console& console) {
    state.OutputMode = 0;
    state.info_level = 1;
    state.first_output_width = -1;
    state.console = &console;
}
