// The scan drivers: one row of MCUs at a time, decoded, converted into the planes and written,
// on one thread, with a writer thread, or on the workers.
#pragma once

#include "pixels/scan_plan.h"

struct DecoderState;

void decode_interleaved_scan(DecoderState& state);       // a three-component frame, all components in one scan
void decode_single_component_scan(DecoderState& state);  // a one-component frame
// A progressive frame whose header was just read, up to its first scan's SOS marker: its scans
// into the coefficient store, then the picture from the store as the sequential scan of those
// coefficients gives it; through the image's EOI. The rows follow the last scan, the one the EOI
// follows, as it goes. A fault in a scan's data ends the run after the picture is written from
// the coefficients decoded so far.
void decode_progressive_frame(DecoderState& state);

// Reads the scan's layout from the record as the driver has set it up; exposed for tests.
ScanPlan choose_scan_plan(DecoderState& state, bool interleaved, const Kernels& kernels);
