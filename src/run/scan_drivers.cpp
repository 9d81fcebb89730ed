#include "run/scan_drivers.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "decode/bit_reader.h"
#include "decode/block_decoders.h"
#include "decode/progressive.h"
#include "jpeg/frame_header.h"
#include "jpeg/input_buffer.h"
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

// A scan's output made ready: its planes, the output's size and FAL file, the plan and the
// threads' choice; then its rows. With `from_store`, the MCUs come from the progressive frame's
// coefficient store (follow_scan); otherwise from the scan's data (write_rows).
class ScanRun {
public:
    ScanRun(DecoderState& state, bool interleaved, bool from_store);
    ScanRun(const ScanRun&) = delete;
    ScanRun& operator=(const ScanRun&) = delete;

    // The rows from the store behind the frame's last scan as it goes (or, told nothing until
    // finish_following, after the scans), on the workers or with the writer thread where the
    // threads' choice has them, otherwise on this thread: the progress to tell. What they print
    // waits in `*text` where given.
    ScanProgress& follow_scan(std::string* text);
    // Every row behind the scan: the status of a failed write, or 0.
    int finish_following();
    // Every row of a scan's data.
    void write_rows();
    // What ends the scan after its rows.
    void finish();

private:
    DecoderState& state_;
    const bool interleaved_, from_store_;
    const int plane_count_;
    Planes planes_;
    ScanPlan plan_{};
    // The second MCU of a pair has a buffer of its own, so that the record's holds what one MCU
    // at a time leaves there.
    alignas(32) CoefficientBuffer second_{};
    std::optional<RowDecoder> rows_;
    ThreadChoice choice_{};
    std::unique_ptr<StoreRows> on_threads_;
    std::optional<RowsBehindScan> here_;
};

ScanRun::ScanRun(DecoderState& state, bool interleaved, bool from_store)
    : state_(state), interleaved_(interleaved), from_store_(from_store), plane_count_(interleaved ? 3 : 1) {
    // As late as may be: runs started together are all running by then, and each sees the others.
    if (state.threads == 0) state.threads = thread_count_wanted();
    set_scan_geometry(state, interleaved);
    set_up_planes(state, planes_, plane_count_);
    state.planes = planes_.lines;
    const OutputSize output = prepare_output(state);
    write_fal_file(state, output.width, output.height + state.stacked_height);
    const Kernels& kernels = *state.kernels;
    plan_ = choose_scan_plan(state, interleaved, kernels);
    if (from_store) {
        plan_.decoder = state.image_mode == 8 ? store_mcu_dc : interleaved && state.image_mode == 1 ? store_mcu_luma : store_mcu_full;
        plan_.pair_decoder = nullptr;
        plan_.tables = store_tables_of(state, interleaved, kernels);
    } else {
        plan_.tables = scan_tables_of(state, interleaved, kernels);
    }
    state.mcu_row_lines = plan_.step_y;
    rows_.emplace(RowDecoder{state, plan_, state.coefficients, second_});
    // A ring of plane sets shows the writers what one set would only where each row of MCUs
    // writes its whole area: the steps are the MCU's. It pays where the output is full size,
    // whose writes take about as long as the decoding; the reduced modes write a quarter or
    // less, and handing their rows over would cost more than it saves.
    const ScanFacts facts{state.threads,
                          state.chunk_bytes != 0,
                          state.image_mode,
                          state.image_width,
                          state.image_height,
                          plan_.step_y,
                          mcu_rows_of(plan_, state),
                          mcus_a_row_of(plan_, state),
                          input_file_size(state.input_handle),
                          from_store || scan_suits_threads(state, plan_),
                          plan_.step_x == 8 * state.mcu_blocks_h && plan_.step_y == 8 * state.mcu_blocks_v,
                          from_store};
    choice_ = choose_threads(facts);
}

ScanProgress& ScanRun::follow_scan(std::string* text) {
    if (choice_.workers || choice_.writer) {
        try {
            on_threads_ = std::make_unique<StoreRows>(state_, *rows_, plane_count_, choice_.workers ? state_.threads - 1 : 0, text);
            if (on_threads_->start()) return *on_threads_;
        } catch (const std::bad_alloc&) {
        }
        on_threads_.reset();
    }
    here_.emplace(state_, *rows_, planes_, text);
    return *here_;
}

int ScanRun::finish_following() { return on_threads_ != nullptr ? on_threads_->finish() : here_->finish(); }

void ScanRun::write_rows() {
    RowDecoder& rows = *rows_;
    const bool on_threads = choice_.workers && decode_scan_on_threads(state_, interleaved_, rows, planes_, choice_.writer);
    if (!on_threads && !(choice_.writer && decode_scan_with_writer_thread(state_, rows, plane_count_)))
        decode_and_write_rows(state_, rows, planes_, 0);
}

void ScanRun::finish() {
    if (plan_.finish != nullptr && !plan_.finish(state_)) state_.console->fail(Msg::write_failed);
    if (!from_store_) give_back_unused_bytes(state_);
}

void run_scan(DecoderState& state, bool interleaved) {
    ScanRun run(state, interleaved, false);
    run.write_rows();
    run.finish();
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

namespace {

// The sequential scan the coefficients are handed out as: every component, in frame order, of the
// frame the store holds, whatever a DNL segment between scans said.
void hand_out_store_as_scan(DecoderState& state) {
    state.scan_count = state.component_count;
    for (int k = 0; k < state.component_count; ++k) state.scan_components[k] = {state.frame_components[k].component_id, 0, 0, k};
    state.image_height = state.coefficient_store->image_height;
}

// The frame's last scan is the one whose data the EOI follows: no scan after it changes the
// store. Its data is looked through ahead only up to an eighth of the store's size, or 1 MB.
bool eoi_after_scan(DecoderState& state) {
    const CoefficientStore& store = *state.coefficient_store;
    std::size_t store_bytes = 0;
    for (int k = 0; k < state.component_count; ++k)
        store_bytes += 128 * static_cast<std::size_t>(store.planes[k].blocks_across) * static_cast<std::size_t>(store.planes[k].blocks_down);
    return marker_ahead(state, std::max<std::size_t>(store_bytes / 8, std::size_t{1} << 20)) == 0xD9;
}

}  // namespace

void decode_progressive_frame(DecoderState& state) {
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
    const auto print = [&](std::string& text) {
        if (!state.console->write(text.data(), text.size())) state.console->fail(Msg::write_failed);
        text.clear();
    };
    // The rows follow the last scan as it goes: the picture's output is made ready before that
    // scan, and what that and the rows print waits to be printed where it would be after the
    // scans.
    std::optional<ScanRun> run;
    ScanProgress* rows_behind = nullptr;
    bool ready_early = false;
    int ready_fault = 0;
    std::string ready_text, writer_text;
    int fault = 0;
    bool scans_read = false;
    try {
        ConsoleHeldIn hold(*state.console, held);
        for (;;) {
            const Progression p = read_progressive_scan_header(state);
            scans_read = true;
            if (!ready_early && eoi_after_scan(state)) {
                ready_early = true;
                const int scan_count = state.scan_count;
                ScanComponent scan_components[4];
                std::copy(state.scan_components, state.scan_components + 4, scan_components);
                hand_out_store_as_scan(state);
                state.console->hold_in(&ready_text);
                try {
                    run.emplace(state, state.component_count == 3, true);
                    rows_behind = &run->follow_scan(&writer_text);
                } catch (const ExitRequest& e) {
                    ready_fault = e.status;
                } catch (const std::bad_alloc&) {
                    // Reported in its turn too, where the text can be held.
                    ready_fault = message_status(Msg::out_of_memory);
                    try {
                        state.console->say(Msg::out_of_memory);
                    } catch (const std::bad_alloc&) {
                    }
                }
                state.console->hold_in(&held);
                state.scan_count = scan_count;
                std::copy(scan_components, scan_components + 4, state.scan_components);
            }
            decode_progressive_scan(state, p, rows_behind);
            const int c = next_marker(state);
            if (c == 0xD9) break;
            if (c != 0xDA) state.console->fail(Msg::unexpected_marker, {c});
            // The scan is read: what it printed, and the segments after it, go out now.
            state.console->hold_in(nullptr);
            print(held);
            state.console->hold_in(&held);
        }
    } catch (const ExitRequest& e) {
        fault = e.status;
    }
    if (fault != 0 && !scans_read) {
        print(held);
        end_run(fault);
    }
    // The record is the threads' to read until the rows behind the last scan are made.
    int written = rows_behind != nullptr ? run->finish_following() : 0;
    hand_out_store_as_scan(state);
    state.bit_buffer = 0;
    state.bit_count = 0;
    if (fault == 0) print(held);
    if (ready_early) {
        print(ready_text);
        if (ready_fault != 0) end_run(ready_fault);
        print(writer_text);
    } else {
        run.emplace(state, state.component_count == 3, true);
        (void)run->follow_scan(nullptr);
        written = run->finish_following();
    }
    if (written != 0) end_run(written);
    run->finish();
    if (fault != 0) {
        print(held);
        end_run(fault);
    }
    if (state.info_level >= 2) state.console->say(Msg::eoi_line);
}

void decode_single_component_scan(DecoderState& state) {
    if (state.component_count != 1 || state.scan_count == 0) state.console->fail(Msg::non_interleave_unsupported);
    run_scan(state, false);
}
