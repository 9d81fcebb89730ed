// The four fast colour paths with SSE2 and AVX2: the same levels as their scalar twins, eight
// or sixteen pixels a step. The AVX2 twins run only where the processor has AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/builtins.h"
#include "state/decoder_state.h"

#if defined(TEMBRO_X86_SIMD)
void convert_colour_h1v1_sse2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
void convert_colour_h2v1_sse2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
void convert_colour_h1v2_sse2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
void convert_colour_h2v2_sse2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
#if defined(TEMBRO_X86_AVX2)
void convert_colour_h1v1_avx2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
void convert_colour_h2v1_avx2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
void convert_colour_h1v2_avx2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
void convert_colour_h2v2_avx2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
// The same straight into triplets (a pixel converter).
void rgb_colour_h1v1_avx2(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);
void rgb_colour_h2v1_avx2(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);
void rgb_colour_h1v2_avx2(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);
void rgb_colour_h2v2_avx2(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);
#endif
#endif
