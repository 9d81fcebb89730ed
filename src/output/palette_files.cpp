/*
 * Writes a palette of 16 or 256 colours to a file named after base_name, in the form PaletteOutput
 * selects. Both writers check the name against the run's other files, create the file, record its
 * name in the state, write and close. Failures are reported through say, so the run goes on,
 * except that a lack of memory at the open goes to fail.
 */
#include "output/palette_files.h"

#include <cstdio>
#include <string>

#include "output/output_size.h"
#include "platform/console.h"
#include "platform/files.h"
#include "state/decoder_state.h"

namespace {

// A palette file that would be the JPEG file or another output of the run is handled as one
// that cannot be created.
bool may_create(const DecoderState& state, const std::string& name) { return !is_another_file_of_the_run(state, name); }

void write_rgb_palette_file(DecoderState& state, const std::uint8_t* palette) {
    std::string name = state.base_name + ".rgb";
    OutputFile f;
    if (may_create(state, name)) {
        f = create_binary_file(name);
        if (f == nullptr && open_failed_for_memory()) state.console->fail(Msg::out_of_memory);
    }
    // A refused name and a failed create both end here, since f is still null in either case.
    if (f == nullptr) {
        state.console->say(Msg::rgb_open_failed);
        return;
    }
    // Recorded only once the file exists, as is_another_file_of_the_run compares later names with
    // it.
    state.palette_name = name;
    bool ok = true;
    // 16 colours of three bytes; dividing by 16 keeps the high four bits, so 255 becomes 15 and
    // 100 becomes 6.
    for (int k = 0; k < 48; ++k)
        if (std::fputc(palette[k] / 16, f) == EOF) ok = false;
    if (!f.close()) ok = false;
    if (!ok) state.console->say(Msg::rgb_write_failed);
}

void write_pal_palette_file(DecoderState& state, const std::uint8_t* palette, int colours) {
    std::string name = state.base_name + ".pal";
    TextFile f;
    bool created = false;
    if (may_create(state, name)) {
        created = f.create(name);
        if (!created && open_failed_for_memory()) state.console->fail(Msg::out_of_memory);
    }
    // palette_name keeps its earlier value on this path.
    if (!created) {
        state.console->say(Msg::pal_open_failed);
        return;
    }
    state.palette_name = name;
    std::string text = colours == 16 ? "PAL\n16\n" : "PAL\n256\n";
    for (int k = 0; k < 3 * colours; k += 3)
        text += std::to_string(palette[k]) + " " + std::to_string(palette[k + 1]) + " " +
                std::to_string(palette[k + 2]) + "\n";
    f.write(text);
    if (!f.close()) state.console->say(Msg::pal_write_failed);
}

}  // namespace

void write_palette_file(DecoderState& state, const std::uint8_t* palette, int colours) {
    if (state.PaletteOutput == 1 && colours == 16) write_rgb_palette_file(state, palette);
    if (state.PaletteOutput == 2) write_pal_palette_file(state, palette, colours);
}
