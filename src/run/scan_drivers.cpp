#include "run/scan_drivers.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "decode/bit_reader.h"
#include "decode/block_decoders.h"
#include "decode/progressive.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"
#include "output/eighth_writers.h"
#include "output/output_size.h"
#include "output/row_writers.h"
#include "output/scaled_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/grey_dc_convert.h"
#include "pixels/row_planes.h"
#include "platform/builtins.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "run/thread_choice.h"
#include "threads/store_rows.h"
#include "threads/threaded_scan.h"
#include "threads/writer_thread.h"

namespace {

const ComponentSpec& scan_component_spec(const DecoderState& state, int j) {
    return state.frame_components[state.scan_components[j].frame_index];
}

void set_scan_geometry(DecoderState& state, bool interleaved) {
    state.mcu_slots = interleaved ? 3 : 1;
    state.mcu_blocks_h = interleaved ? state.Hmax : 1;
    state.mcu_blocks_v = interleaved ? state.Vmax : 1;
    for (int k = 0; k < 3; ++k) {
        state.component_h[k] = interleaved ? state.frame_components[k].h_factor : 1;
        state.component_v[k] = interleaved ? state.frame_components[k].v_factor : 1;
    }
}

void set_up_planes(DecoderState& state, Planes& p, int count) {
    if (!allocate_planes(state, p, count)) state.console->fail(Msg::out_of_memory);
}

// With `from_store`, the MCUs come from the progressive frame's coefficient store, on this
// thread or with the writer thread; otherwise from the scan's data.
void run_scan(DecoderState& state, bool interleaved, bool from_store = false) {
    // As late as may be: runs started together are all running by then, and each sees the others.
    if (state.threads == 0) state.threads = thread_count_wanted();
    set_scan_geometry(state, interleaved);
    const int plane_count = interleaved ? 3 : 1;
    Planes planes;
    set_up_planes(state, planes, plane_count);
    state.planes = planes.lines;
    const OutputSize output = prepare_output(state);
    write_fal_file(state, output.width, output.height + state.stacked_height);
    const Kernels& kernels = *state.kernels;
    ScanPlan chosen = choose_scan_plan(state, interleaved, kernels);
    if (from_store) {
        chosen.decoder = state.image_mode == 8 ? store_mcu_dc : interleaved && state.image_mode == 1 ? store_mcu_luma : store_mcu_full;
        chosen.pair_decoder = nullptr;
        chosen.tables = store_tables_of(state, interleaved, kernels);
    } else {
        chosen.tables = scan_tables_of(state, interleaved, kernels);
    }
    const ScanPlan& plan = chosen;
    state.mcu_row_lines = plan.step_y;
    // The second MCU of a pair has a buffer of its own, so that the record's holds what one MCU
    // at a time leaves there.
    alignas(32) CoefficientBuffer second{};
    RowDecoder rows{state, plan, state.coefficients, second};
    // A ring of plane sets shows the writers what one set would only where each row of MCUs
    // writes its whole area: the steps are the MCU's. It pays where the output is full size,
    // whose writes take about as long as the decoding; the reduced modes write a quarter or
    // less, and handing their rows over would cost more than it saves.
    const ScanFacts facts{state.threads,
                          state.chunk_bytes != 0,
                          state.image_mode,
                          state.image_width,
                          state.image_height,
                          plan.step_y,
                          mcu_rows_of(plan, state),
                          mcus_a_row_of(plan, state),
                          input_file_size(state.input_handle),
                          from_store || scan_suits_threads(state, plan),
                          plan.step_x == 8 * state.mcu_blocks_h && plan.step_y == 8 * state.mcu_blocks_v};
    const ThreadChoice choice = choose_threads(facts);
    const bool on_threads = choice.workers && (from_store ? convert_store_on_threads(state, rows, plane_count)
                                                          : decode_scan_on_threads(state, interleaved, rows, planes, choice.writer));
    if (!on_threads && !(choice.writer && decode_scan_with_writer_thread(state, rows, plane_count)))
        decode_and_write_rows(state, rows, planes, 0);
    if (plan.finish != nullptr && !plan.finish(state)) state.console->fail(Msg::write_failed);
    if (!from_store) give_back_unused_bytes(state);
}

// The layouts with converters of their own: luminance factors, both colour differences 1 x 1.
struct FastLayout {
    int h, v;
    Converter Kernels::*converter;
    PixelConverter Kernels::*pixel_converter;
    int step_x, step_y;
};
constexpr FastLayout fast_layouts[] = {
    {1, 1, &Kernels::colour_h1v1, &Kernels::rgb_h1v1, 8, 8},
    {2, 1, &Kernels::colour_h2v1, &Kernels::rgb_h2v1, 16, 8},
    {1, 2, &Kernels::colour_h1v2, &Kernels::rgb_h1v2, 8, 16},
    {2, 2, &Kernels::colour_h2v2, &Kernels::rgb_h2v2, 16, 16},
};

}  // namespace

ScanPlan choose_scan_plan(DecoderState& state, bool interleaved, const Kernels& k) {
    ScanPlan p{};
    p.kernels = &k;
    p.step_x = 8 * state.mcu_blocks_h;
    p.step_y = 8 * state.mcu_blocks_v;
    const bool wide = k.wide_bit_reading;
    const McuDecoder full = wide ? decode_mcu_full<true> : decode_mcu_full<false>;
    const McuDecoder luma = wide ? decode_mcu_luma<true> : decode_mcu_luma<false>;
    const McuDecoder dc = wide ? decode_mcu_dc<true> : decode_mcu_dc<false>;
    const int mode = state.image_mode;
    const ComponentSpec& first = interleaved ? scan_component_spec(state, 0) : state.frame_components[0];
    const bool grey_direct =
        !interleaved || (first.h_factor == state.mcu_blocks_h && first.v_factor == state.mcu_blocks_v);
    const Converter grey_converter = grey_direct ? k.grey_direct : convert_grey_upsampled;

    if (!interleaved) {
        p.decoder = mode == 8 ? dc : full;
        p.converter = mode == 8 ? convert_dc_grey : grey_converter;
        switch (mode) {
            case 2: p.writer = write_rows_grey_half; break;
            case 5: case 6: p.writer = write_rows_grey_scaled; p.finish = finish_grey_scaled; break;
            case 8: p.writer = write_rows_grey_eighth; break;
            default: p.writer = write_rows_grey; break;
        }
    } else if (mode == 1) {
        p.decoder = luma;
        p.converter = grey_converter;
        p.writer = write_rows_grey;
    } else if (mode == 8) {
        p.decoder = dc;
        p.converter = convert_dc_colour;
        p.writer = write_rows_colour_eighth;
    } else {
        p.decoder = full;
        p.converter = convert_colour_upsampled;
        const ComponentSpec& cb = scan_component_spec(state, 1);
        const ComponentSpec& cr = scan_component_spec(state, 2);
        if (cb.h_factor == 1 && cb.v_factor == 1 && cr.h_factor == 1 && cr.v_factor == 1) {
            // A broken scan may name a 1 x 1 component first in a frame with larger factors:
            // the layout's own steps then hold, as its converter covers no more.
            for (const FastLayout& f : fast_layouts)
                if (first.h_factor == f.h && first.v_factor == f.v) {
                    p.converter = k.*f.converter;
                    p.step_x = f.step_x;
                    p.step_y = f.step_y;
                    p.pixel_converter = k.*f.pixel_converter;
                }
        }
        switch (mode) {
            case 2: p.writer = write_rows_colour_half; break;
            case 5: case 6: p.writer = write_rows_colour_scaled; p.finish = finish_colour_scaled; break;
            default: p.writer = write_rows_colour; break;
        }
    }
    // Triplets straight from the MCUs where the rows are written whole as they are.
    if (p.writer == write_rows_grey && p.converter == k.grey_direct) {
        p.pixel_converter = k.rgb_grey_direct;
        p.grey_pixels = true;
    }
    const bool whole_mcus = p.step_x == 8 * state.mcu_blocks_h && p.step_y == 8 * state.mcu_blocks_v;
    if ((p.writer != write_rows_colour && p.writer != write_rows_grey) || !whole_mcus) p.pixel_converter = nullptr;
    // Where the MCU is one block of each slot, the converters read block (0, 0) of each slot
    // alone, and two MCUs can be decoded at once into two buffers.
    if (k.mcus_in_pairs && state.mcu_blocks_h == 1 && state.mcu_blocks_v == 1) {
        if (p.decoder == full) p.pair_decoder = wide ? decode_two_mcus_full<true> : decode_two_mcus_full<false>;
        if (p.decoder == luma) p.pair_decoder = wide ? decode_two_mcus_luma<true> : decode_two_mcus_luma<false>;
    }
    return p;
}

void decode_interleaved_scan(DecoderState& state) {
    if (state.component_count != 3) state.console->fail(Msg::unknown_colour_space);
    run_scan(state, true);
}

void decode_progressive_frame(DecoderState& state) {
    // The sequential scan the coefficients are handed out as: every component, in frame order.
    if (state.component_count != 1 && state.component_count != 3) state.console->fail(Msg::unknown_colour_space);
    if (!make_coefficient_store(state)) state.console->fail(Msg::out_of_memory);
    // However the frame ends, its coefficients go with it.
    struct StoreGone {
        DecoderState& state;
        ~StoreGone() { state.coefficient_store.reset(); }
    } gone{state};
    // A fault in a scan is reported once the picture is written from what the scans before
    // it decoded: from each scan's header on, what is printed waits until the scan is read, and
    // is printed then, or after the picture where it ends in a fault.
    std::string held;
    const auto print_held = [&] {
        if (!state.console->write(held.data(), held.size())) state.console->fail(Msg::write_failed);
        held.clear();
    };
    int fault = 0;
    bool scans_read = false;
    try {
        ConsoleHeldIn hold(*state.console, held);
        for (;;) {
            const Progression p = read_progressive_scan_header(state);
            scans_read = true;
            decode_progressive_scan(state, p);
            const int c = next_marker(state);
            if (c == 0xD9) break;
            if (c != 0xDA) state.console->fail(Msg::unexpected_marker, {c});
            // The scan is read: what it printed, and the segments after it, go out now.
            state.console->hold_in(nullptr);
            print_held();
            state.console->hold_in(&held);
        }
    } catch (const ExitRequest& e) {
        fault = e.status;
    }
    if (fault != 0 && !scans_read) {
        print_held();
        end_run(fault);
    }
    if (fault == 0) print_held();
    state.scan_count = state.component_count;
    for (int k = 0; k < state.component_count; ++k) state.scan_components[k] = {state.frame_components[k].component_id, 0, 0, k};
    state.bit_buffer = 0;
    state.bit_count = 0;
    // The picture is the frame's the store holds, whatever a DNL segment between scans said.
    state.image_height = state.coefficient_store->image_height;
    run_scan(state, state.component_count == 3, true);
    if (fault != 0) {
        print_held();
        end_run(fault);
    }
    if (state.info_level >= 2) state.console->say(Msg::eoi_line);
}

void decode_single_component_scan(DecoderState& state) {
    if (state.component_count != 1 || state.scan_count == 0) state.console->fail(Msg::non_interleave_unsupported);
    run_scan(state, false);
}
