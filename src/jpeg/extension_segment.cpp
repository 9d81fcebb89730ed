/*
 * Reads one APP9 segment into the shared segment buffer, checks its identifier and acts on the
 * code byte after it: it prints a text, reports a palette and may write it out, or prints a
 * one-line notice. Palette bytes go through a zero-filled local array, so 16 or 256 whole colours
 * can be read from it whatever the body length. The information level chooses between short and
 * long wording.
 */
#include "jpeg/extension_segment.h"

#include <cstdint>
#include <cstring>

#include "jpeg/input_buffer.h"
#include "platform/console.h"

namespace {

constexpr unsigned record_offset = 7;  // identifier (6 bytes) and code

void dump_palette(DecoderState& state, const std::uint8_t* palette, int colours) {
    if (state.info_level < 3) return;
    for (int k = 0; k < 3 * colours; k += 3) state.console->say(Msg::palette_dump, {k, palette[k], palette[k + 1], palette[k + 2]});
}

}  // namespace

void read_app9_segment(DecoderState& state) {
    unsigned n = read_lenient_body(state);
    // n is the length the segment states and can exceed the buffer. One byte is held back for the
    // closing 0, so n = 5000 gives kept = 4095.
    unsigned kept = n < segment_buffer_size ? n : segment_buffer_size - 1;
    state.segment_buffer[kept] = 0;
    if (state.info_level >= 2) state.console->say(Msg::app9_length, {n});
    const std::uint8_t* b = state.segment_buffer;
    // The length test comes first, so that bytes left by an earlier segment cannot match. The six
    // compared bytes include the 0 after the five letters.
    if (n < record_offset || std::memcmp(b, "TOVIK", 6) != 0) {
        if (state.info_level >= 3) state.console->say(Msg::not_tovik);
        return;
    }
    int code = b[6];
    if (state.info_level >= 3) state.console->say(Msg::tovik_code, {code});
    const bool brief = state.info_level <= 1;

    // Bytes that a short body lacks count as 0.
    std::uint8_t palette[768] = {};
    // A body of 55 bytes yields 48 palette bytes, exactly 16 colours. n is at least 7 here, so the
    // subtraction cannot wrap.
    std::memcpy(palette, b + record_offset, kept - record_offset < 768 ? kept - record_offset : 768);

    switch (code) {
        case 0: {
            char text[segment_buffer_size];
            copy_printable_text(b + record_offset, kept - record_offset, text);
            state.console->say(brief ? Msg::tovik_text_short : Msg::indented_text, {text});
            break;
        }
        case 4:
            state.console->say(brief ? Msg::palette16_short : Msg::palette16_long);
            if (state.PaletteOutput != 0 && state.write_palette != nullptr) state.write_palette(state, palette, 16);
            dump_palette(state, palette, 16);
            break;
        case 8:
            state.console->say(brief ? Msg::palette256_short : Msg::palette256_long);
            if (state.PaletteOutput != 0 && state.write_palette != nullptr) state.write_palette(state, palette, 256);
            dump_palette(state, palette, 256);
            break;
        case 128: state.console->say(brief ? Msg::colour_space_short : Msg::colour_space_long); break;
        case 132: state.console->say(brief ? Msg::no_16_short : Msg::no_16_long); break;
        case 136: state.console->say(brief ? Msg::no_256_short : Msg::no_256_long); break;
        default: state.console->say(Msg::unknown_tovik_code); break;
    }
}
