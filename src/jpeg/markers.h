// The walk from marker to marker, with the segments that only set tables or carry side
// information handled on the way (T.81, B.1.1.2 and Table B.1).
#pragma once

struct DecoderState;

// The code of the next marker that changes the course of decoding: a frame marker, SOS, SOI,
// EOI or RSTn. The input stands right after the code byte.
int next_marker(DecoderState& state);

void read_dri_segment(DecoderState& state);
void read_dnl_segment(DecoderState& state);
void read_app0_segment(DecoderState& state);
void read_com_segment(DecoderState& state);
void skip_app_segment(DecoderState& state);
