// YCbCr to RGB (JFIF) of one decoded MCU into the planes, with the subsampled components
// repeated up to full resolution.
#pragma once

#include <cstdint>

#include "state/decoder_state.h"

// A sum of ycc_to_rgb to a level: 0 below zero, else its upper 16 bits, at most 255.
inline std::uint8_t to_level(std::int32_t sum) {
    if (sum < 0) return 0;
    std::int32_t q = sum >> 16;
    return q > 255 ? 255 : static_cast<std::uint8_t>(q);
}

// One pixel; Y, Cb and Cr are 16 x (level - 128). Factors 1.402, 0.34414, 0.71414 and 1.772 in
// fixed point over 4096, rounded to nearest, clamped.
inline void ycc_to_rgb(int y, int cb, int cr, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    std::int32_t base = 4096 * (y + 2048) + 32768;
    red = to_level(base + 5743 * cr);
    green = to_level(base - 1410 * cb - 2925 * cr);
    blue = to_level(base + 7258 * cb);
}

// Slot 0 of the MCU is the luminance, slot 1 the blue difference, slot 2 the red one.
void convert_colour_upsampled(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);  // any sampling factors
void convert_colour_h1v1(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);       // luminance 1 x 1, differences 1 x 1
void convert_colour_h2v1(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);       // luminance 2 x 1
void convert_colour_h1v2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);       // luminance 1 x 2
void convert_colour_h2v2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);       // luminance 2 x 2 (4:2:0)
