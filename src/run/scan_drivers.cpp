#include "run/scan_drivers.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <new>

#include "decode/bit_reader.h"
#include "decode/block_decoders.h"
#include "output/eighth_writers.h"
#include "output/output_size.h"
#include "output/row_writers.h"
#include "output/scaled_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/grey_dc_convert.h"
#include "pixels/row_planes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "threads/threaded_scan.h"
#include "output/writer_thread.h"

namespace {

const ComponentSpec& scan_component_spec(int j) {
    return state.frame_components[state.scan_components[j].frame_index];
}

void set_scan_geometry(bool interleaved) {
    state.mcu_slots = interleaved ? 3 : 1;
    state.mcu_blocks_h = interleaved ? state.Hmax : 1;
    state.mcu_blocks_v = interleaved ? state.Vmax : 1;
    for (int k = 0; k < 3; ++k) {
        state.component_h[k] = interleaved ? state.frame_components[k].h_factor : 1;
        state.component_v[k] = interleaved ? state.frame_components[k].v_factor : 1;
    }
}

void set_up_planes(Planes& p, int count) {
    if (!allocate_planes(p, count)) fail(Msg::out_of_memory);
}

// Where threads gain, measured on pictures of every shape at 1 to 16 threads, into new files:
// starting them and handing rows round cost more than they save on small pictures, on few or
// narrow rows, and where the data is sparse for its pixels (a flat picture decodes too fast to
// share). The full-size modes, whose writes take long, gain sooner than the reduced ones. Tests
// set the chunk size, which lets every picture they make take every path.
constexpr long long min_pixels_for_workers_full_size = 1L << 20;
constexpr long long min_pixels_for_workers_reduced = 4L << 20;
constexpr long long min_pixels_for_writer_thread = 4L << 20;
constexpr long min_rows_for_threads = 8;
constexpr long min_mcus_a_row_for_threads = 8;
// A row of MCUs of fewer pixels is converted faster than it is handed to a worker: 64 x 32767
// at 4:4:4 (512 pixels a row) took 1.9 times one thread's time on five threads, 136 wide grey
// (1,088) 1.35 times; 128 wide at 4:2:0 (2,048) took 0.89. Monochrome output, less work a
// pixel, gains from twice as many.
constexpr long long min_row_pixels_for_workers = 2048;
constexpr long long min_row_pixels_for_workers_grey = 4096;
// The writer thread alone gains only where decoding takes as long as writing: flat pictures of
// 4 to 6 MP, a byte for 60 pixels, took 1.2 to 1.4 times one thread's time beside it, a blurred
// photograph (a byte for 29 pixels) 0.93 to 1.02.
constexpr long long max_pixels_a_data_byte_for_writer_thread = 40;
constexpr long long max_pixels_a_data_byte = 20;  // a photograph at q75 has one data byte for 5 to 10 pixels
constexpr long long max_pixels_a_data_byte_for_one_worker = 4;
// Smaller reduced pictures gain where their data is dense and three workers or more share it:
// at 1.7 to 4 MP with a byte for 1.6 to 5.5 pixels, 0.56 to 0.95 of one thread's time on five
// threads and 0.88 to 0.95 on four CPUs, but 1.07 to 1.45 times it with a byte for 10 pixels,
// and about the same at 1 to 1.5 MP. The eighth-size mode, which decodes least for its data,
// gains only where a byte holds fewer than 3 pixels (at 5.5, 1.05 on four CPUs).
constexpr long long min_pixels_for_dense_reduced = 1536L << 10;
constexpr long long max_pixels_a_data_byte_dense_reduced = 6, max_pixels_a_data_byte_dense_eighth = 3;
constexpr int min_threads_for_dense_reduced = 4;

// At least a byte of the file for every `pixels_a_byte` pixels; true where the size is not known
// (a pipe) or a test sets the chunk size.
bool data_is_dense(long long pixels_a_byte) {
    if (state.chunk_bytes != 0) return true;
    const long long bytes = input_file_size(state.input_handle);
    return bytes < 0 || bytes >= static_cast<long long>(state.image_width) * state.image_height / pixels_a_byte;
}

bool threads_gain(const ScanPlan& plan, long long min_pixels) {
    if (state.chunk_bytes != 0) return true;
    const long long pixels = static_cast<long long>(state.image_width) * state.image_height;
    return pixels >= min_pixels && mcu_rows_of(plan, state) >= min_rows_for_threads &&
           mcus_a_row_of(plan, state) >= min_mcus_a_row_for_threads;
}

bool workers_gain(const ScanPlan& plan, bool full_size) {
    if (state.chunk_bytes != 0) return true;
    const long long row_pixels = static_cast<long long>(state.image_width) * plan.step_y;
    if (row_pixels < (state.image_mode == 1 ? min_row_pixels_for_workers_grey : min_row_pixels_for_workers)) return false;
    // The reduced modes gain only with two workers beside the calling thread: with one, the
    // hand-over costs more than the writes it overlaps (measured on two processors).
    if (!full_size && state.threads < 3) return false;
    const long long bytes = input_file_size(state.input_handle);
    const long long pixels = static_cast<long long>(state.image_width) * state.image_height;
    if (!full_size && pixels < min_pixels_for_workers_reduced) {
        const long long per_byte = state.image_mode == 8 ? max_pixels_a_data_byte_dense_eighth : max_pixels_a_data_byte_dense_reduced;
        return state.threads >= min_threads_for_dense_reduced && threads_gain(plan, min_pixels_for_dense_reduced) && bytes >= 0 &&
               bytes >= pixels / per_byte;
    }
    if (!threads_gain(plan, full_size ? min_pixels_for_workers_full_size : min_pixels_for_workers_reduced)) return false;
    // So do the full-size ones, but for large pictures whose decoding outweighs their writes
    // (q95 at 4:4:4 has a byte for three pixels). Elsewhere two threads decode and write side by
    // side: on two processors that took 0.93 to 1.0 of the time the one worker took at 2 to 12 MP,
    // and 0.7 to 0.8 while other guests of the machine held the processors part of the time.
    if (state.threads < 3)
        return pixels >= min_pixels_for_writer_thread && bytes >= pixels / max_pixels_a_data_byte_for_one_worker;
    return bytes < 0 || bytes >= pixels / max_pixels_a_data_byte;
}

void decode_rows_on_one_thread(RowDecoder& rows, const Planes& planes) {
    // The file in whole pages: what a row leaves of its last page reaches the file before
    // anything later is printed, and with the last row.
    WholePageWrites whole_pages;
    std::unique_ptr<std::uint8_t[]> pixels;
    if (rows.plan.pixel_converter != nullptr) {
        // The row's triplets in place of its planes, which stay untouched.
        const std::size_t bytes = 3 * static_cast<std::size_t>(state.image_width) * rows.plan.step_y;
        pixels.reset(new (std::nothrow) std::uint8_t[bytes]);
    }
    for (int row0 = 0; row0 < state.image_height; row0 += rows.plan.step_y) {
        if (pixels != nullptr) {
            rows.decode_row_to_pixels(pixels.get());
            write_interleaved_rows(pixels.get(), row0);
        } else {
            rows.decode_row(planes.lines);
            rows.plan.writer(*rows.plan.kernels, planes.lines, row0);
        }
    }
    if (!whole_pages.release()) fail(Msg::write_failed);
}

void run_scan(bool interleaved) {
    // As late as may be: runs started together are all running by then, and each sees the others.
    if (state.threads == 0) state.threads = thread_count_wanted();
    set_scan_geometry(interleaved);
    const int plane_count = interleaved ? 3 : 1;
    Planes planes;
    set_up_planes(planes, plane_count);
    state.planes = planes.lines;
    prepare_output();
    const Kernels& kernels = *state.kernels;
    ScanPlan chosen = choose_scan_plan(interleaved, kernels);
    chosen.tables = scan_tables_of(interleaved, kernels);
    const ScanPlan& plan = chosen;
    state.mcu_row_lines = plan.step_y;
    // The second MCU of a pair has a buffer of its own, so that the record's holds what one MCU
    // at a time leaves there.
    alignas(32) CoefficientBuffer second{};
    RowDecoder rows{plan, state.coefficients, second};
    // A ring of plane sets shows the writers what one set would only where each row of MCUs
    // writes its whole area: the steps are the MCU's. It pays where the output is full size,
    // whose writes take about as long as the decoding; the reduced modes write a quarter or
    // less, and handing their rows over would cost more than it saves.
    const bool whole_rows = plan.step_x == 8 * state.mcu_blocks_h && plan.step_y == 8 * state.mcu_blocks_v;
    const bool full_size = state.image_mode == 0 || state.image_mode == 1;
    const bool on_threads = scan_suits_threads(plan) && workers_gain(plan, full_size) &&
                            decode_scan_on_threads(interleaved, rows, plane_count);
    const bool writer_pays = state.threads > 1 && whole_rows && full_size && state.image_height > plan.step_y &&
                             threads_gain(plan, min_pixels_for_writer_thread) && data_is_dense(max_pixels_a_data_byte_for_writer_thread);
    if (!on_threads && !(writer_pays && decode_scan_with_writer_thread(rows, plane_count)))
        decode_rows_on_one_thread(rows, planes);
    if (plan.finish != nullptr) plan.finish();
    give_back_unused_bytes();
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

ScanPlan choose_scan_plan(bool interleaved, const Kernels& k) {
    ScanPlan p{};
    p.kernels = &k;
    p.step_x = 8 * state.mcu_blocks_h;
    p.step_y = 8 * state.mcu_blocks_v;
    const bool wide = k.wide_bit_reading;
    const McuDecoder full = wide ? decode_mcu_full<true> : decode_mcu_full<false>;
    const McuDecoder luma = wide ? decode_mcu_luma<true> : decode_mcu_luma<false>;
    const McuDecoder dc = wide ? decode_mcu_dc<true> : decode_mcu_dc<false>;
    const int mode = state.image_mode;
    const ComponentSpec& first = interleaved ? scan_component_spec(0) : state.frame_components[0];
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
        const ComponentSpec& cb = scan_component_spec(1);
        const ComponentSpec& cr = scan_component_spec(2);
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

void decode_interleaved_scan() {
    if (state.component_count != 3) fail(Msg::unknown_colour_space);
    run_scan(true);
}

void decode_single_component_scan() {
    if (state.component_count != 1 || state.scan_count == 0) fail(Msg::non_interleave_unsupported);
    run_scan(false);
}
