// Grey pictures and monochrome output into the first plane; one pixel per block from the DC
// values alone for eighth size.
#pragma once

#include <cstdint>

// One transform value (16 x (level - 128)) to a level: (v + 8) / 16 truncated, plus 128, clamped.
inline std::uint8_t to_sample(int v) {
    int s = (v + 8) / 16 + 128;
    return s < 0 ? 0 : s > 255 ? 255 : static_cast<std::uint8_t>(s);
}

void convert_grey_direct(int x0);     // first component at the largest factors
#if defined(__SSE2__)
void convert_grey_direct_sse2(int x0);  // its SSE2 twin, the same levels eight at a time
#endif
void convert_grey_upsampled(int x0);  // first component subsampled: samples repeated
void convert_dc_colour(int x0);       // eighth size, three components
void convert_dc_grey(int x0);         // eighth size, one component
