// Rows of MCUs to the Q0 file at full and half size. The Q0 file: rows from the top, pixels
// from the left, three bytes each (red, green, blue), nothing else.
#pragma once

#include <cstddef>

void write_rows_colour(int row0);
void write_rows_grey(int row0);
void write_rows_colour_half(int row0);
void write_rows_grey_half(int row0);

// Writes n pixels of the staging buffer; a short write ends the run with status 4.
void write_staged_pixels(std::size_t n);
// Picture lines of the current row of MCUs that lie inside the picture.
int used_lines(int row0);
