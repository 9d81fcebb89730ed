// Eighth size: one pixel per 8 x 8 block, written byte by byte to the buffered Q0 stream.
#pragma once

void write_rows_colour_eighth(int row0);
void write_rows_grey_eighth(int row0);
