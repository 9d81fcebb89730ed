// The scan drivers: one row of MCUs at a time, decoded, converted into the planes and written.
#pragma once

void decode_interleaved_scan();       // a three-component frame, all components in one scan
void decode_single_component_scan();  // a one-component frame

// What the driver chose for a scan; exposed for tests.
struct ScanPlan {
    void (*decoder)();
    void (*pair_decoder)();  // two MCUs of one block a slot at once, or nullptr
    void (*converter)(int x0);
    void (*writer)(int row0);
    void (*finish)();  // after the last row of MCUs, or nullptr
    int step_x;
    int step_y;
};
ScanPlan choose_scan_plan(bool interleaved);
