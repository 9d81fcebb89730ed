// The palette files an APP9 record's palette goes to (option -f): ".rgb", 48 bytes of 4-bit
// values of 16 colours, or ".pal", a text of 16 or 256 colours. Each is created, written and
// closed at once; one that cannot be made is reported and the run goes on.
#pragma once

#include <cstdint>

struct DecoderState;

// The file -f1 or -f2 asks for, of a palette of 16 or 256 colours: -f1 takes 16 colours alone.
void write_palette_file(DecoderState& state, const std::uint8_t* palette, int colours);
