// What the scan driver chose for a scan, once: the decoder, the converter and the writer its
// loops call, and the tables the decoders read.
#pragma once

#include "decode/block_decoders.h"
#include "state/kernels.h"

struct DecoderState;

// Writes a row of MCUs; false where a write failed.
using RowWriter = bool (*)(DecoderState& state, const Kernels& kernels, const PlaneLines& in, int row0);

struct ScanPlan {
    const Kernels* kernels;
    McuDecoder decoder;
    McuPairDecoder pair_decoder;  // two MCUs of one block a slot at once, or nullptr
    Converter converter;
    PixelConverter pixel_converter;  // where the row goes straight into triplets at full size, or nullptr
    bool grey_pixels;                // the triplets repeat one plane
    RowWriter writer;
    bool (*finish)(DecoderState& state);  // after the last row of MCUs, or nullptr; false where a write failed
    int step_x;        // picture columns and rows from one MCU to the next
    int step_y;
    ScanTables tables;  // what the decoders read
};

// The rows of MCUs of the picture, and the MCUs of a row, at the plan's steps.
inline long mcu_rows_of(const ScanPlan& p, const DecoderState& record) {
    return (record.image_height + p.step_y - 1) / p.step_y;
}
inline long mcus_a_row_of(const ScanPlan& p, const DecoderState& record) {
    return (record.image_width + p.step_x - 1) / p.step_x;
}
