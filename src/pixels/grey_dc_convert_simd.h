// The grey converter with SSE2: the same levels as convert_grey_direct, eight at a time.
#pragma once

#include "platform/builtins.h"
#include "state/decoder_state.h"

#if defined(TEMBRO_X86_SIMD)
void convert_grey_direct_sse2(const CoefficientBuffer& mcu, const PlaneLines& out, int x0);
#endif
