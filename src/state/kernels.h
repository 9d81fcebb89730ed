// The hot kernels of one instruction set. Every set computes exactly what the plain set
// computes; a scan takes one set when it is set up, and its loops call what was taken.
#pragma once

#include <cstddef>
#include <cstdint>

struct CoefficientBuffer;
struct DecoderState;
struct PlaneLines;

// Converts one decoded MCU into the planes whose lines are given, at picture column x0; the
// record gives the scan's MCU.
using Converter = void (*)(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
// Converts one decoded MCU straight into red, green, blue triplets: its top-left pixel at
// `pixels`, each next line `line_bytes` further on; every line and column of the MCU is written.
using PixelConverter = void (*)(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);
using IdctKernel = void (*)(std::int16_t* block);
using IdctPairKernel = void (*)(std::int16_t* a, std::int16_t* b);
// Three planes to red, green, blue triplets (the same plane three times for grey).
using InterleaveKernel = void (*)(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                  std::uint8_t* out, int n);
// Means of the 2 x 2 squares of two lines, remainder dropped: out[k] from columns 2k, 2k + 1.
using HalfLineKernel = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n);

struct Kernels {
    const char* name;             // "plain", "portable", "sse2", "ssse3", "avx2"
    bool wide_bit_reading;        // eight bytes a load and table shortcuts; else a byte and a bit at a time
    bool mcus_in_pairs;           // one-block MCUs decoded two at a time, so their IDCTs pair up
    IdctKernel idct;
    IdctPairKernel idct_pair;
    Converter colour_h1v1, colour_h2v1, colour_h1v2, colour_h2v2;
    PixelConverter rgb_h1v1, rgb_h2v1, rgb_h1v2, rgb_h2v2;  // the same into triplets, or nullptr: into the planes
    Converter grey_direct;
    PixelConverter rgb_grey_direct;  // the same into triplets, or nullptr
    InterleaveKernel interleave;
    HalfLineKernel half_line;
    bool weighted_reduction;      // the 640 modes reduce lines with weights worked out once per width
};
