// Every byte of the JPEG file passes through one 16,384-byte block, read position shared by
// every reader. A scan decoded on several threads reads blocks ahead and hands back those it
// did not use; the readers then take them in turn, as the file would have given them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/messages.h"
#include "state/decoder_state.h"

int refill_or_fail(DecoderState& state);

// The next block of the file for a reader that reads ahead: one handed back, or a fresh one.
// Can throw std::bad_alloc, before reading anything.
InputBlock take_next_block(DecoderState& state);
// Hands blocks back, in order, before any handed back earlier. Where memory for them runs out
// (std::bad_alloc) none is taken and `blocks` keeps them all.
void give_back_blocks(DecoderState& state, std::vector<InputBlock>& blocks);
int refill_or_end(DecoderState& state);

// The code of the first marker from the input's position on that is no restart marker (past
// stuffed bytes and fill bytes), looking at most `limit` bytes ahead; -1 where none is found
// there or the file ends or fails first. The input stays where it is: what is read ahead is
// handed back.
int marker_ahead(DecoderState& state, std::size_t limit);

// The next byte; the end of the file or a read error ends the run with status 3.
inline int fetch_byte(DecoderState& state) {
    if (--state.input_left < 0) return refill_or_fail(state);
    return *state.input_next++;
}

// The next byte, or -1 at the end of the file (a read error still ends the run).
inline int fetch_byte_or_end(DecoderState& state) {
    if (--state.input_left < 0) return refill_or_end(state);
    return *state.input_next++;
}

// Skips to the next 0xFF, then over fill bytes (0xFF), and returns the byte after them.
inline int read_marker_code(DecoderState& state) {
    while (fetch_byte(state) != 0xFF) {
    }
    int c;
    do c = fetch_byte(state);
    while (c == 0xFF);
    return c;
}

void read_segment_body(DecoderState& state, unsigned n);  // n bytes into the segment buffer, n <= 4,096
void skip_bytes(DecoderState& state, unsigned n);
unsigned read_word(DecoderState& state);                 // big-endian, unsigned 16-bit
inline unsigned word_at(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

// Length field and body of a segment that refuses bodies over 4,096 bytes; returns the body
// length (the length field minus 2, unsigned 16-bit).
unsigned read_strict_body(DecoderState& state, Msg too_long);
// Length field and body of a segment that keeps the first 4,096 bytes and skips the rest.
unsigned read_lenient_body(DecoderState& state);
