// The 8 x 8 inverse DCT (T.81, A.3.3) in fixed point: rows, then columns, each pass an
// even-odd split with 15-bit cosines, 32-bit products and sums, and one rounding.
#pragma once

#include <cstdint>

void idct_block(std::int16_t* block);
void idct_two_blocks(std::int16_t* a, std::int16_t* b);  // one after the other
void idct_row(std::int16_t* first);     // 8 consecutive elements
void idct_column(std::int16_t* first);  // 8 elements, 8 apart
