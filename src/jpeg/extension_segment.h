// The APP9 extension record marked TOVIK: a text, a 16- or 256-colour palette, or a flag.
// Palettes can go to a ".rgb" file (16 colours, 4-bit values) or a ".pal" text file.
#pragma once

struct DecoderState;

void read_app9_segment(DecoderState& state);
