// The scan drivers: one row of MCUs at a time, decoded, converted into the planes and written.
#pragma once

#include "decode/block_decoders.h"
#include "state/kernels.h"

void decode_interleaved_scan();       // a three-component frame, all components in one scan
void decode_single_component_scan();  // a one-component frame

using RowWriter = void (*)(const Kernels& kernels, const PlaneLines& in, int row0);

// What the driver chose for a scan, once; exposed for tests.
struct ScanPlan {
    const Kernels* kernels;
    McuDecoder decoder;
    McuPairDecoder pair_decoder;  // two MCUs of one block a slot at once, or nullptr
    Converter converter;
    RowWriter writer;
    void (*finish)();  // after the last row of MCUs, or nullptr
    int step_x;        // picture columns and rows from one MCU to the next
    int step_y;
    ScanTables tables;  // what the decoders read
};
// Reads the scan's layout from the record as the driver has set it up.
ScanPlan choose_scan_plan(bool interleaved, const Kernels& kernels);
