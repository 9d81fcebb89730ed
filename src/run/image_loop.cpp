#include "run/image_loop.h"

#include "jpeg/frame_header.h"
#include "jpeg/input_buffer.h"
#include "jpeg/markers.h"
#include "platform/console.h"
#include "run/scan_drivers.h"

namespace {

// Reads a frame and its scan header and decodes the scan; true when the image's EOI stood in
// place of the scan.
bool decode_frame(DecoderState& state, FrameKind kind) {
    switch (read_frame_header(state, kind)) {
        case FrameNext::interleaved_scan: decode_interleaved_scan(state); return false;
        case FrameNext::single_component_scan: decode_single_component_scan(state); return false;
        case FrameNext::progressive_scan: decode_progressive_frame(state); return true;
        case FrameNext::end_of_image: return true;
    }
    return true;
}

void find_first_soi(DecoderState& state) {
    while (read_marker_code(state) != 0xD8) {
    }
}

// The search for a further image; false at the end of the file.
bool find_next_soi(DecoderState& state) {
    for (;;) {
        int c;
        do {
            c = fetch_byte_or_end(state);
            if (c < 0) return false;
        } while (c != 0xFF);
        do {
            c = fetch_byte_or_end(state);
            if (c < 0) return false;
        } while (c == 0xFF);
        if (c == 0xD8) return true;
    }
}

// Decodes one image from the marker after its SOI. Returns true when the EOI step met the
// next image's SOI.
bool decode_one_image(DecoderState& state) {
    if (state.info_level >= 2) state.console->say(Msg::soi_line);
    state.image_reached_output = false;
    bool eoi_taken = false;
    int c = next_marker(state);
    switch (c) {
        case 0xC0: eoi_taken = decode_frame(state, FrameKind::baseline); break;
        case 0xC1: eoi_taken = decode_frame(state, FrameKind::extended_sequential); break;
        case 0xC2:
            if (state.progressive == 0) state.console->fail(Msg::unsupported_format, {c});
            eoi_taken = decode_frame(state, FrameKind::progressive);
            break;
        case 0xC3: case 0xC5: case 0xC6: case 0xC7:
            state.console->fail(Msg::unsupported_format, {c});
        case 0xD9:
            state.console->say(Msg::no_image);
            eoi_taken = true;
            break;
        default: state.console->fail(Msg::frame_not_found, {c});
    }
    if (eoi_taken || state.input_left <= 0) return false;
    c = next_marker(state);
    if (c == 0xD9 && state.info_level >= 2) state.console->say(Msg::eoi_line);
    return c == 0xD8;
}

}  // namespace

void image_loop(DecoderState& state) {
    find_first_soi(state);
    for (;;) {
        bool next_soi_found = decode_one_image(state);
        if (state.multi_image == 0) return;
        if (!next_soi_found && !find_next_soi(state)) return;
        for (ComponentSpec& c : state.frame_components) c.dc_predictor = 0;
        state.bit_buffer = 0;
        state.bit_count = 0;
        state.restart_interval = 0;
        state.restart_countdown = 0;
        if (state.image_reached_output) state.stacked_height += state.output_height;
    }
}
