// YCbCr to RGB (JFIF) of one decoded MCU into the planes, with the subsampled components
// repeated up to full resolution.
#pragma once

#include <cstdint>

// One pixel; Y, Cb and Cr are 16 x (level - 128). Factors 1.402, 0.34414, 0.71414 and 1.772 in
// fixed point over 4096, rounded to nearest, clamped.
inline std::uint8_t to_level(std::int32_t sum) {
    if (sum < 0) return 0;
    std::int32_t q = sum >> 16;
    return q > 255 ? 255 : static_cast<std::uint8_t>(q);
}

inline void ycc_to_rgb(int y, int cb, int cr, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    std::int32_t base = 4096 * (y + 2048) + 32768;
    red = to_level(base + 5743 * cr);
    green = to_level(base - 1410 * cb - 2925 * cr);
    blue = to_level(base + 7258 * cb);
}

void convert_colour_upsampled(int x0);  // any sampling factors
void convert_colour_h1v1(int x0);       // luminance 1 x 1, colour differences 1 x 1
void convert_colour_h2v1(int x0);       // luminance 2 x 1
void convert_colour_h1v2(int x0);       // luminance 1 x 2
void convert_colour_h2v2(int x0);       // luminance 2 x 2 (4:2:0)
