// The scan drivers: one row of MCUs at a time, decoded, converted into the planes and written,
// on one thread, with a writer thread, or on the workers.
#pragma once

#include "pixels/scan_plan.h"

struct DecoderState;

void decode_interleaved_scan(DecoderState& state);       // a three-component frame, all components in one scan
void decode_single_component_scan(DecoderState& state);  // a one-component frame

// Reads the scan's layout from the record as the driver has set it up; exposed for tests.
ScanPlan choose_scan_plan(DecoderState& state, bool interleaved, const Kernels& kernels);
