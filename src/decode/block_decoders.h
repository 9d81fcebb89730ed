// One MCU of the current scan into a coefficient buffer (T.81, F.2.2 and A.2.3).
//
// Each decoder comes in two forms: `wide` reads eight bytes at a load and decodes through the
// tables' shortcuts; the plain form reads a byte and decodes a code a bit at a time. Both give the
// same coefficients, the same input position and the same faults.
#pragma once

#include "state/decoder_state.h"
#include "state/kernels.h"

using McuDecoder = void (*)(CoefficientBuffer& mcu);
using McuPairDecoder = void (*)(CoefficientBuffer& first, CoefficientBuffer& second);

// Caches the tables and block counts of each slot and the scan's IDCT kernels; called by the
// driver once per scan. In a one-component scan every MCU is one block (T.81, A.2.2).
void prepare_block_decoders(bool interleaved, const Kernels& kernels);

template <bool wide> void decode_mcu_full(CoefficientBuffer& mcu);  // every block decoded, dequantized, transformed
template <bool wide> void decode_mcu_luma(CoefficientBuffer& mcu);  // slot 0 as above, the other slots read past
template <bool wide> void decode_mcu_dc(CoefficientBuffer& mcu);    // element 0 of each block: its mean; AC read past

// Where every slot has one block: two MCUs at once, into two buffers, so that their inverse
// DCTs go two at a time.
template <bool wide> void decode_two_mcus_full(CoefficientBuffer& first, CoefficientBuffer& second);
template <bool wide> void decode_two_mcus_luma(CoefficientBuffer& first, CoefficientBuffer& second);
