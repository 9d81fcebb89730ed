// Rows of MCUs to the Q0 file at full and half size. The Q0 file: rows from the top, pixels
// from the left, three bytes each (red, green, blue), nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/builtins.h"
#include "state/decoder_state.h"
#include "state/kernels.h"

// Every row writer takes the kernels of the scan and row0, the picture row of plane line 0.
void write_rows_colour(const Kernels& k, const PlaneLines& in, int row0);
void write_rows_grey(const Kernels& k, const PlaneLines& in, int row0);
void write_rows_colour_half(const Kernels& k, const PlaneLines& in, int row0);
void write_rows_grey_half(const Kernels& k, const PlaneLines& in, int row0);

// Writes n pixels of the staging buffer; a short write ends the run with status 4.
void write_staged_pixels(std::size_t n);
// A row of MCUs at full size already interleaved (lines of width pixels, one after another),
// in the very writes write_rows_colour and write_rows_grey make.
void write_interleaved_rows(const std::uint8_t* pixels, int row0);
// Picture lines of the current row of MCUs that lie inside the picture.
int used_lines(int row0);

// The kernels of the writers, and their twins.
void interleave_plain(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out, int n);
void half_line_plain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n);
#if defined(TEMBRO_X86_SIMD)
void interleave_ssse3(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out, int n);
void half_line_sse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n);
#endif
