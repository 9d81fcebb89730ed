#include "jpeg/extension_segment.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "jpeg/input_buffer.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr unsigned record_offset = 7;  // identifier (6 bytes) and code

// A palette file that would be the JPEG file or another output of the run is handled as one
// that cannot be created.
bool may_create(const std::string& name) {
    return !is_same_file(name, state.input_handle) && !is_same_file(name, state.q0_file) &&
           !is_same_file(name, state.base_name + ".fal");
}

void write_rgb_file(const std::uint8_t* palette) {
    std::string name = state.base_name + ".rgb";
    std::FILE* f = nullptr;
    if (may_create(name)) {
        f = create_binary_file(name);
        if (f == nullptr && open_failed_for_memory()) fail(Msg::out_of_memory);
    }
    if (f == nullptr) {
        say(Msg::rgb_open_failed);
        return;
    }
    state.palette_name = name;
    bool ok = true;
    for (int k = 0; k < 48; ++k)
        if (std::fputc(palette[k] / 16, f) == EOF) ok = false;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) say(Msg::rgb_write_failed);
}

void write_pal_file(const std::uint8_t* palette, int colours) {
    std::string name = state.base_name + ".pal";
    TextFile f;
    bool created = false;
    if (may_create(name)) {
        created = f.create(name);
        if (!created && open_failed_for_memory()) fail(Msg::out_of_memory);
    }
    if (!created) {
        say(Msg::pal_open_failed);
        return;
    }
    state.palette_name = name;
    std::string text = colours == 16 ? "PAL\n16\n" : "PAL\n256\n";
    for (int k = 0; k < 3 * colours; k += 3)
        text += std::to_string(palette[k]) + " " + std::to_string(palette[k + 1]) + " " +
                std::to_string(palette[k + 2]) + "\n";
    f.write(text);
    if (!f.close()) say(Msg::pal_write_failed);
}

void dump_palette(const std::uint8_t* palette, int colours) {
    if (state.info_level < 3) return;
    for (int k = 0; k < 3 * colours; k += 3) say(Msg::palette_dump, {k, palette[k], palette[k + 1], palette[k + 2]});
}

}  // namespace

void read_app9_segment() {
    unsigned n = read_lenient_body();
    unsigned kept = n < segment_buffer_size ? n : segment_buffer_size - 1;
    state.segment_buffer[kept] = 0;
    if (state.info_level >= 2) say(Msg::app9_length, {n});
    const std::uint8_t* b = state.segment_buffer;
    if (n < record_offset || std::memcmp(b, "TOVIK", 6) != 0) {
        if (state.info_level >= 3) say(Msg::not_tovik);
        return;
    }
    int code = b[6];
    if (state.info_level >= 3) say(Msg::tovik_code, {code});
    const bool brief = state.info_level <= 1;

    // Bytes that a short body lacks count as 0.
    std::uint8_t palette[768] = {};
    std::memcpy(palette, b + record_offset, kept - record_offset < 768 ? kept - record_offset : 768);

    switch (code) {
        case 0: {
            char text[segment_buffer_size];
            copy_printable_text(b + record_offset, kept - record_offset, text);
            say(brief ? Msg::tovik_text_short : Msg::indented_text, {text});
            break;
        }
        case 4:
            say(brief ? Msg::palette16_short : Msg::palette16_long);
            if (state.PaletteOutput == 1) write_rgb_file(palette);
            if (state.PaletteOutput == 2) write_pal_file(palette, 16);
            dump_palette(palette, 16);
            break;
        case 8:
            say(brief ? Msg::palette256_short : Msg::palette256_long);
            if (state.PaletteOutput == 2) write_pal_file(palette, 256);
            dump_palette(palette, 256);
            break;
        case 128: say(brief ? Msg::colour_space_short : Msg::colour_space_long); break;
        case 132: say(brief ? Msg::no_16_short : Msg::no_16_long); break;
        case 136: say(brief ? Msg::no_256_short : Msg::no_256_long); break;
        default: say(Msg::unknown_tovik_code); break;
    }
}
