// The grey converter with SSE2: the same levels as convert_grey_direct, eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/builtins.h"
#include "state/decoder_state.h"

#if defined(TEMBRO_X86_SIMD)
void convert_grey_direct_sse2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
// The same straight into triplets, with SSSE3 (a pixel converter).
void rgb_grey_direct_ssse3(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);
#if defined(TEMBRO_X86_AVX2)
void rgb_grey_direct_avx2(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes);  // and AVX2
#endif
#endif
