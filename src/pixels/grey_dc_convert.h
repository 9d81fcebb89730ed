// Grey pictures and monochrome output into the first plane; one pixel per block from the DC
// values alone for eighth size.
#pragma once

#include <cstdint>

#include "state/decoder_state.h"

// One transform value (16 x (level - 128)) to a level: (v + 8) / 16 truncated, plus 128, clamped.
inline std::uint8_t to_sample(int v) {
    int s = (v + 8) / 16 + 128;
    return s < 0 ? 0 : s > 255 ? 255 : static_cast<std::uint8_t>(s);
}

void convert_grey_direct(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);     // first component at the MCU's factors
void convert_grey_upsampled(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);  // first component subsampled: samples repeated
void convert_dc_colour(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);       // eighth size, three components
void convert_dc_grey(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);         // eighth size, one component
