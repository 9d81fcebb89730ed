#include "output/output_size.h"

#include "platform/console.h"
#include "platform/files.h"
#include "state/decoder_state.h"

OutputSize compute_output_size(int mode, long width, long height) {
    OutputSize o{width, height, 0, mode};
    auto scaled = [&](long s) {
        o.scale = static_cast<int>(s);
        o.width = (s * width + 127) / 128;
        o.height = (s * height + 127) / 128;
    };
    switch (mode) {
        case 2: o.width = width / 2; o.height = height / 2; break;
        case 5:
            if (width > 640) scaled(81920 / width);
            else o.mode = 0;
            break;
        case 6:
            if (width > 640 || height > 400) {
                long sx = 81920 / width, sy = 51200 / height;
                scaled(sx < sy ? sx : sy);
            } else {
                o.mode = 0;
            }
            break;
        case 8: o.width = (width + 7) / 8; o.height = (height + 7) / 8; break;
        default: break;
    }
    return o;
}

std::string fal_text(long width, long height) {
    return "F_ALL(V1.00)\n   " + std::to_string(width) + "   " + std::to_string(height) +
           "     0     0\n1.00   255   255   255   0\n";
}

bool is_another_file_of_the_run(const DecoderState& state, const std::string& name) {
    const std::string fal = state.base_name + ".fal";
    const std::string& palette = state.palette_name;
    return is_same_file(name, state.input_handle) || is_same_file(name, state.q0_file) ||
           (name != fal && is_same_file(name, fal)) || (!palette.empty() && name != palette && is_same_file(name, palette));
}

void write_fal_file(DecoderState& state, long width, long height) {
    // Checked at the open too; a link can make the FAL name another output only once it exists.
    const std::string fal_name = state.base_name + ".fal";
    if (is_another_file_of_the_run(state, fal_name)) state.console->fail(Msg::input_is_output);
    TextFile fal;
    if (!fal.create(fal_name)) state.console->fail(open_failed_for_memory() ? Msg::out_of_memory : Msg::fal_open_failed);
    fal.write(fal_text(width, height));
    if (!fal.close()) state.console->fail(Msg::write_failed);
}

OutputSize prepare_output(DecoderState& state) {
    // Each image gets the requested mode afresh: a small image does not stop a later one
    // of the same file from being reduced.
    OutputSize o = compute_output_size(state.OutputMode, state.image_width, state.image_height);
    // Rows of another length would make the stacked Q0 file unreadable.
    if (state.first_output_width >= 0 && o.width != state.first_output_width)
        state.console->fail(Msg::width_changed, {o.width});
    if (state.first_output_width < 0) state.first_output_width = static_cast<int>(o.width);

    state.image_mode = o.mode;
    state.output_width = static_cast<int>(o.width < max_output_width ? o.width : max_output_width);
    state.output_height = static_cast<int>(o.height);
    state.image_reached_output = true;
    if (o.mode == 2 || o.mode == 5 || o.mode == 6 || o.mode == 8) {
        state.scale_x = state.scale_y = o.scale;
        state.console->say(Msg::reduced_size, {o.width, o.height});
    }
    // Every image of a stacked file is reduced on its own.
    state.row_coverage = 0;
    for (ColumnSum& c : state.column_sums) c = ColumnSum{};
    return o;
}
