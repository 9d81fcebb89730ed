// Frame and scan headers (T.81, B.2.2 and B.2.3).
#pragma once

enum class FrameKind { baseline, extended_sequential };

// Reads and checks the frame header, then the scan header, and decodes the scan. Returns true
// when the image's EOI was met in place of the scan (the image loop must not look for it).
bool read_frame_header(FrameKind kind);
void read_scan_header();
// Position among the frame's components of the first one with the identifier, or -1.
int find_component(int identifier);
