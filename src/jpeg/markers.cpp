/*
 * Walks the file from marker to marker, handling table, application and comment segments on the
 * way and returning the first code that the decoder itself must act on. Each handler consumes its
 * segment's length field and whole body, so the next search starts right behind it. The bodies
 * pass through one shared buffer, so a handler must take what it needs before it returns.
 */
#include "jpeg/markers.h"

#include <cstring>

#include "jpeg/extension_segment.h"
#include "jpeg/input_buffer.h"
#include "jpeg/table_segments.h"
#include "platform/console.h"

int next_marker(DecoderState& state) {
    for (;;) {
        int c = read_marker_code(state);
        // FF 00 is a stuffed data byte, not a marker.
        if (c == 0x00) continue;
        // The gaps at C4, C8 and CC matter: they lie among the frame codes but are no frame
        // markers. C4 is handled in the switch, and the other two end in the failure below. D0 to
        // DA takes in RSTn, SOI, EOI and SOS.
        if ((c >= 0xC0 && c <= 0xC3) || (c >= 0xC5 && c <= 0xC7) || (c >= 0xC9 && c <= 0xCB) ||
            (c >= 0xCD && c <= 0xCF) || (c >= 0xD0 && c <= 0xDA))
            return c;
        switch (c) {
            case 0xC4: read_dht_segment(state); continue;
            case 0xDB: read_dqt_segment(state); continue;
            case 0xDC: read_dnl_segment(state); continue;
            case 0xDD: read_dri_segment(state); continue;
            case 0xE0: read_app0_segment(state); continue;
            case 0xE9: read_app9_segment(state); continue;
            case 0xFE: read_com_segment(state); continue;
            default: break;
        }
        // E0 and E9 never get here, as the switch has already dealt with them.
        if (c >= 0xE1 && c <= 0xEF) {
            skip_app_segment(state);
            continue;
        }
        state.console->fail(Msg::unknown_marker, {c});  // TEM, reserved, JPG, DAC, DHP, EXP, JPGn
    }
}

void read_dri_segment(DecoderState& state) {
    unsigned n = read_strict_body(state, Msg::dri_too_long);
    if (n < 2) state.console->fail(Msg::dri_too_short, {n});
    state.restart_interval = word_at(state.segment_buffer);
    // The countdown starts one above the interval, so an interval of 4 gives 5. Widening first
    // keeps 65535 + 1 exact.
    state.restart_countdown = static_cast<long>(state.restart_interval) + 1;
    if (state.info_level >= 2) state.console->say(Msg::dri_length, {n});
    if (state.info_level >= 3) state.console->say(Msg::dri_interval, {state.restart_interval});
}

void read_dnl_segment(DecoderState& state) {
    unsigned n = read_strict_body(state, Msg::dnl_too_long);
    if (n < 2) state.console->fail(Msg::dnl_too_short, {n});
    unsigned lines = word_at(state.segment_buffer);
    // Between frame and scan the height is still to be used: refuse what the frame would.
    if (state.reading_frame_tables && (lines == 0 || lines > 32767))
        state.console->fail(Msg::bad_size, {state.image_width, lines});
    // Replaces the height from the frame header. During the frame's tables the check above keeps
    // it within 1 to 32767, so the cast preserves it.
    state.image_height = static_cast<std::int16_t>(lines);
    if (state.info_level >= 2) state.console->say(Msg::dnl_length, {n});
    if (state.info_level >= 3) state.console->say(Msg::dnl_size, {state.image_width, state.image_height});
}

void read_app0_segment(DecoderState& state) {
    unsigned n = read_lenient_body(state);
    if (state.info_level >= 2) state.console->say(Msg::app0_length, {n});
    const std::uint8_t* b = state.segment_buffer;
    // Seven bytes are required because the version is read from b[5] and b[6], which a shorter
    // body would leave holding an earlier segment's data. The comparison includes the 0 after the
    // name.
    bool jfif = n >= 7 && std::memcmp(b, "JFIF", 5) == 0;
    if (state.info_level >= 3) {
        if (jfif)
            state.console->say(Msg::jfif_version, {b[5], b[6]});
        else
            state.console->say(Msg::not_jfif);
    }
}

void read_com_segment(DecoderState& state) {
    unsigned n = read_lenient_body(state);
    // The last place is kept for the closing 0, so a body of 4096 bytes or more contributes 4095
    // characters at most.
    unsigned kept = n < segment_buffer_size ? n : segment_buffer_size - 1;
    state.segment_buffer[kept] = 0;
    // 0x1A ends a text file; the comment ends there too.
    if (void* eof = std::memchr(state.segment_buffer, 0x1A, kept)) *static_cast<std::uint8_t*>(eof) = 0;
    char text[segment_buffer_size];
    copy_printable_text(state.segment_buffer, kept, text);
    if (state.info_level <= 1) {
        state.console->say(Msg::comment_short, {text});
    } else {
        // Reports the length stated in the segment, which can exceed the text that was kept.
        state.console->say(Msg::com_length, {n});
        state.console->say(Msg::indented_text, {text});
    }
}

void skip_app_segment(DecoderState& state) { (void)read_lenient_body(state); }
