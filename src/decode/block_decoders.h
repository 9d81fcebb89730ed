// One MCU of the current scan into a coefficient buffer (T.81, F.2.2 and A.2.3).
//
// Each decoder comes in two forms: `wide` reads eight bytes at a load and decodes through the
// tables' shortcuts; the plain form reads a byte and decodes a code a bit at a time. Both give the
// same coefficients, the same input position and the same faults.
#pragma once

#include "state/decoder_state.h"
#include "state/kernels.h"

// One component slot of the scan's MCU.
struct SlotTables {
    ComponentSpec* component;  // its frame component, whose DC predictor the decoding moves on
    const std::int16_t* quant;
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    int blocks_h;  // blocks across and down of the slot in one MCU
    int blocks_v;
};

// One block position of the MCU, in decoding order.
struct McuBlock {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    const std::int16_t* quant;
    int slot;
    int h, v;  // where it lies in the slot
};

constexpr int max_mcu_blocks = 48;  // three slots of 4 x 4 at most

// What decoding the current scan reads, taken from the record once per scan (the scan plan
// holds it). In a one-component scan every MCU is one block (T.81, A.2.2).
struct ScanTables {
    DecoderState* record;  // whose bit registers, input and restart countdown the decoders move on
    SlotTables slots[4];
    int slot_count;
    McuBlock blocks[max_mcu_blocks];
    int blocks_per_mcu;
    IdctKernel idct;
    IdctPairKernel idct_pair;
};
// Builds the scan's Huffman tables where a DHT segment left them to be built.
ScanTables scan_tables_of(DecoderState& state, bool interleaved, const Kernels& kernels);

using McuDecoder = void (*)(const ScanTables& t, CoefficientBuffer& mcu);
using McuPairDecoder = void (*)(const ScanTables& t, CoefficientBuffer& first, CoefficientBuffer& second);

template <bool wide> void decode_mcu_full(const ScanTables& t, CoefficientBuffer& mcu);  // every block decoded, dequantized, transformed
template <bool wide> void decode_mcu_luma(const ScanTables& t, CoefficientBuffer& mcu);  // slot 0 as above, the other slots read past
template <bool wide> void decode_mcu_dc(const ScanTables& t, CoefficientBuffer& mcu);    // element 0 of each block: its mean; AC read past

// Where every slot has one block: two MCUs at once, into two buffers, so that their inverse
// DCTs go two at a time.
template <bool wide> void decode_two_mcus_full(const ScanTables& t, CoefficientBuffer& first, CoefficientBuffer& second);
template <bool wide> void decode_two_mcus_luma(const ScanTables& t, CoefficientBuffer& first, CoefficientBuffer& second);
