#include "pixels/scan_drivers.h"

#include <cstdlib>
#include <memory>

#include "decode/bit_reader.h"
#include "decode/block_decoders.h"
#include "output/eighth_writers.h"
#include "output/output_size.h"
#include "output/row_writers.h"
#include "output/scaled_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/colour_convert_simd.h"
#include "pixels/grey_dc_convert.h"
#include "platform/console.h"

namespace {

const ComponentSpec& scan_component_spec(int j) {
    return state.frame_components[state.scan_components[j].frame_index];
}

void set_scan_geometry(bool interleaved) {
    if (interleaved) {
        state.mcu_slots = 3;
        state.mcu_hmax = state.Hmax;
        state.mcu_vmax = state.Vmax;
        for (int c = 0; c < 3; ++c) {
            state.mcu_h[c] = scan_component_spec(c).h_factor;
            state.mcu_v[c] = scan_component_spec(c).v_factor;
            state.pixel_h[c] = state.frame_components[c].h_factor;
            state.pixel_v[c] = state.frame_components[c].v_factor;
        }
    } else {
        // A one-component scan has one block per MCU, in raster order (T.81, A.2.2),
        // whatever factors the frame declares.
        state.mcu_slots = 1;
        state.mcu_hmax = state.mcu_vmax = 1;
        state.mcu_h[0] = state.mcu_v[0] = 1;
        for (int c = 0; c < 3; ++c) state.pixel_h[c] = state.pixel_v[c] = 1;
    }
}

// The planes of one row of MCUs; released when the scan ends, however it ends. Zeroed by
// calloc, which leaves fresh pages untouched, so a plane that a mode never writes costs no
// resident memory.
struct FreePlane {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
struct Planes {
    std::unique_ptr<std::uint8_t[], FreePlane> plane[3];
};

void set_up_planes(Planes& p, int count) {
    const int mcu_width = 8 * state.mcu_hmax;
    state.line_length = mcu_width * ((state.image_width + mcu_width - 1) / mcu_width);
    const int lines = 8 * state.mcu_vmax;
    for (int k = 0; k < count; ++k) {
        // Sixteen bytes to spare: the 640-mode writers read whole vectors at a line's end.
        p.plane[k].reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(lines) * state.line_length + 16, 1)));
        if (!p.plane[k]) fail(4, Msg::out_of_memory);
        for (int i = 0; i < lines; ++i) state.line_start[k][i] = p.plane[k].get() + static_cast<std::size_t>(i) * state.line_length;
    }
}

using Converter = void (*)(int x0);

// The fastest twin of a converter that this processor runs (the same planes), unless the plain
// paths are asked for.
Converter fastest_twin(Converter c) {
    if (state.plain_paths) return c;
#if defined(TEMBRO_HAVE_SSE2_COLOUR)
    if (c == convert_grey_direct) return convert_grey_direct_sse2;
    if (c == convert_colour_h1v1) return convert_colour_h1v1_avx2 ? convert_colour_h1v1_avx2 : convert_colour_h1v1_sse2;
    if (c == convert_colour_h1v2) return convert_colour_h1v2_avx2 ? convert_colour_h1v2_avx2 : convert_colour_h1v2_sse2;
    if (c == convert_colour_h2v1) return convert_colour_h2v1_avx2 ? convert_colour_h2v1_avx2 : convert_colour_h2v1_sse2;
    if (c == convert_colour_h2v2) return convert_colour_h2v2_avx2 ? convert_colour_h2v2_avx2 : convert_colour_h2v2_sse2;
#endif
    return c;
}

void run_scan(bool interleaved) {
    set_scan_geometry(interleaved);
    Planes planes;
    set_up_planes(planes, interleaved ? 3 : 1);
    prepare_output();
    prepare_block_decoders();
    ScanPlan plan = choose_scan_plan(interleaved);
    for (int row0 = 0; row0 < state.image_height; row0 += plan.step_y) {
        for (int x0 = 0; x0 < state.image_width; x0 += plan.step_x) {
            if (plan.pair_decoder != nullptr && x0 + plan.step_x < state.image_width) {
                plan.pair_decoder();
                plan.converter(x0);
                take_up_second_mcu();
                x0 += plan.step_x;
            } else {
                plan.decoder();
            }
            plan.converter(x0);
        }
        plan.writer(row0);
    }
    if (plan.finish != nullptr) plan.finish();
    give_back_unused_bytes();
}

ScanPlan choose_single_scan_plan(bool interleaved) {
    ScanPlan p{};
    p.step_x = 8 * state.mcu_hmax;
    p.step_y = 8 * state.mcu_vmax;
    const int mode = state.image_mode;
    const ComponentSpec& first = interleaved ? scan_component_spec(0) : state.frame_components[0];
    bool grey_direct = !interleaved || (first.h_factor == state.mcu_hmax && first.v_factor == state.mcu_vmax);
    auto grey_converter = grey_direct ? convert_grey_direct : convert_grey_upsampled;

    if (!interleaved) {
        p.decoder = mode == 8 ? decode_mcu_dc : decode_mcu_full;
        p.converter = mode == 8 ? convert_dc_grey : fastest_twin(grey_converter);
        switch (mode) {
            case 2: p.writer = write_rows_grey_half; break;
            case 5: case 6: p.writer = write_rows_grey_scaled; p.finish = finish_grey_scaled; break;
            case 8: p.writer = write_rows_grey_eighth; break;
            default: p.writer = write_rows_grey; break;
        }
        return p;
    }

    if (mode == 1) {
        p.decoder = decode_mcu_luma;
        p.converter = fastest_twin(grey_converter);
        p.writer = write_rows_grey;
        return p;
    }
    if (mode == 8) {
        p.decoder = decode_mcu_dc;
        p.converter = convert_dc_colour;
        p.writer = write_rows_colour_eighth;
        return p;
    }
    p.decoder = decode_mcu_full;
    p.converter = convert_colour_upsampled;
    const ComponentSpec& cb = scan_component_spec(1);
    const ComponentSpec& cr = scan_component_spec(2);
    if (cb.h_factor == 1 && cb.v_factor == 1 && cr.h_factor == 1 && cr.v_factor == 1) {
        if (first.h_factor == 1 && first.v_factor == 1) p.converter = convert_colour_h1v1;
        else if (first.h_factor == 2 && first.v_factor == 1) p.converter = convert_colour_h2v1;
        else if (first.h_factor == 1 && first.v_factor == 2) p.converter = convert_colour_h1v2;
        else if (first.h_factor == 2 && first.v_factor == 2) p.converter = convert_colour_h2v2;
        p.converter = fastest_twin(p.converter);
    }
    switch (mode) {
        case 2: p.writer = write_rows_colour_half; break;
        case 5: case 6: p.writer = write_rows_colour_scaled; p.finish = finish_colour_scaled; break;
        default: p.writer = write_rows_colour; break;
    }
    return p;
}

}  // namespace

ScanPlan choose_scan_plan(bool interleaved) {
    ScanPlan p = choose_single_scan_plan(interleaved);
    // Where the MCU is 8 x 8 (every slot then has one block), the converters read block column
    // 0 alone, so column 1 can hold the second MCU of a pair.
    if (state.mcu_hmax == 1 && state.mcu_vmax == 1 && !state.plain_paths) {
        if (p.decoder == decode_mcu_full) p.pair_decoder = decode_two_mcus_full;
        if (p.decoder == decode_mcu_luma) p.pair_decoder = decode_two_mcus_luma;
    }
    return p;
}

void decode_interleaved_scan() {
    if (state.component_count != 3) fail(4, Msg::unknown_colour_space);
    run_scan(true);
}

void decode_single_component_scan() {
    if (state.component_count != 1 || state.scan_count == 0) fail(4, Msg::non_interleave_unsupported);
    run_scan(false);
}
