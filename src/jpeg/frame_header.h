// Frame and scan headers (T.81, B.2.2 and B.2.3).
#pragma once

struct DecoderState;

enum class FrameKind { baseline, extended_sequential, progressive };

// What follows a frame header: its scan, checked and ready for one of the two drivers, or the
// image's EOI in place of a scan (the image loop must not look for it then).
// A progressive frame's scans are read by the caller, from their SOS marker.
enum class FrameNext { interleaved_scan, single_component_scan, progressive_scan, end_of_image };

// Reads and checks the frame header, then the tables up to the scan header, and the scan
// header; the caller decodes the scan at once.
FrameNext read_frame_header(DecoderState& state, FrameKind kind);
FrameNext read_scan_header(DecoderState& state);
// The header of a progressive frame's scan: its components and progression, checked, and
// reported as a sequential scan's header is, with the progression.
struct Progression;
Progression read_progressive_scan_header(DecoderState& state);
// Position among the frame's components of the first one with the identifier, or -1.
int find_component(DecoderState& state, int identifier);
