#include "pixels/scan_drivers.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <new>
#include <thread>

#include "decode/bit_reader.h"
#include "decode/block_decoders.h"
#include "output/eighth_writers.h"
#include "output/output_size.h"
#include "output/row_writers.h"
#include "output/scaled_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/grey_dc_convert.h"
#include "pixels/parallel_scan.h"
#include "pixels/row_planes.h"
#include "platform/console.h"
#include "platform/threads.h"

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

}  // namespace

bool allocate_plane_sets(Planes* sets, std::size_t n, int count) {
    const int mcu_width = 8 * state.mcu_blocks_h;
    state.line_length = mcu_width * ((state.image_width + mcu_width - 1) / mcu_width);
    const int lines = 8 * state.mcu_blocks_v;
    // Sixteen bytes to spare: the 640-mode writers read whole vectors at a line's end.
    const std::size_t plane_bytes = (static_cast<std::size_t>(lines) * state.line_length + 16 + 63) & ~std::size_t{63};
    auto* memory = static_cast<std::uint8_t*>(std::calloc(n * static_cast<std::size_t>(count) * plane_bytes + 64, 1));
    if (memory == nullptr) return false;
    sets[0].memory.reset(memory);
    auto* base = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(memory) + 63) & ~std::uintptr_t{63});
    for (std::size_t j = 0; j < n; ++j)
        for (int k = 0; k < count; ++k, base += plane_bytes)
            for (int i = 0; i < lines; ++i) sets[j].lines.line_start[k][i] = base + static_cast<std::size_t>(i) * state.line_length;
    return true;
}

bool allocate_planes(Planes& p, int count) { return allocate_plane_sets(&p, 1, count); }

namespace {

void set_up_planes(Planes& p, int count) {
    if (!allocate_planes(p, count)) fail(Msg::out_of_memory);
}

void decode_rows_on_one_thread(RowDecoder& rows, const Planes& planes) {
    for (int row0 = 0; row0 < state.image_height; row0 += rows.plan.step_y) {
        rows.decode_row(planes.lines);
        rows.plan.writer(*rows.plan.kernels, planes.lines, row0);
    }
}

// Rows decoded on this thread and written on another, through a ring of plane sets. The bytes
// reach the Q0 file in the order of the rows, and the console in the order of the one-thread
// loop: what decoding a row prints is held with the row and printed just before its write, so a
// write that fails is reported before anything that decoding later rows printed, and a fault in
// the data after every row before it has been written.
class RowRing {
public:
    static constexpr int slots = 4;

    RowRing(const ScanPlan& plan, int planes) : plan_(plan) {
        Planes sets[slots];
        ready_ = allocate_plane_sets(sets, slots, planes);
        for (int k = 0; k < slots; ++k) ring_[k].planes = std::move(sets[k]);
    }
    // False when memory for the ring ran out. Then, or when no thread can be had, the one-thread
    // loop does the work, as it would have: nothing fails that it would not.
    bool ready() const { return ready_; }

    // False, with nothing done, when the system gives no thread.
    bool run(RowDecoder& rows) {
        std::thread writer;
        if (!start_thread(writer, [this] { write_rows(); })) return false;
        int fault = 0;
        try {
            for (int row0 = 0; row0 < state.image_height; row0 += plan_.step_y) {
                Slot* s = free_slot();
                if (s == nullptr) break;  // the writer has failed
                s->row0 = row0;
                s->fault = decode_row_holding_console(rows, s->planes.lines, s->console);
                publish();
                if (s->fault != 0) {
                    fault = s->fault;
                    break;
                }
            }
        } catch (...) {
            finish_and_join(writer);
            throw;
        }
        finish_and_join(writer);
        if (writer_status_ != 0) throw ExitRequest{writer_status_};
        if (fault != 0) throw ExitRequest{fault};
        return true;
    }

private:
    struct Slot {
        Planes planes;
        HeldConsole console;  // what decoding the row printed
        int row0 = 0;
        int fault = 0;        // the status of a fault met while decoding the row, or 0
    };

    Slot* free_slot() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return filled_ - written_ < slots || writer_status_ != 0; });
        return writer_status_ != 0 ? nullptr : &ring_[filled_ % slots];
    }

    void publish() {
        std::lock_guard lock(mutex_);
        ++filled_;
        changed_.notify_all();
    }

    void finish_and_join(std::thread& writer) {
        {
            std::lock_guard lock(mutex_);
            decoding_done_ = true;
            changed_.notify_all();
        }
        writer.join();
    }

    void write_rows() {
        for (;;) {
            Slot* s;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return written_ < filled_ || decoding_done_; });
                if (written_ == filled_) return;
                s = &ring_[written_ % slots];
            }
            int status = 0;
            try {
                s->console.print();
                if (s->fault != 0) return;
                plan_.writer(*plan_.kernels, s->planes.lines, s->row0);
            } catch (const ExitRequest& e) {
                status = e.status;
            } catch (const std::bad_alloc&) {
                status = report_out_of_memory();
            }
            std::lock_guard lock(mutex_);
            if (status != 0) writer_status_ = status;
            else ++written_;
            changed_.notify_all();
            if (status != 0) return;
        }
    }

    const ScanPlan& plan_;
    bool ready_ = true;
    Slot ring_[slots];
    std::mutex mutex_;
    std::condition_variable changed_;
    long filled_ = 0;   // rows decoded and handed over
    long written_ = 0;  // rows written
    bool decoding_done_ = false;
    int writer_status_ = 0;  // the status of a failed write, or 0
};

void run_scan(bool interleaved) {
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
    const bool on_threads = scan_suits_threads(plan) && decode_scan_on_threads(interleaved, plan, rows, plane_count);
    std::optional<RowRing> ring;
    if (!on_threads && state.threads > 1 && whole_rows && full_size && state.image_height > plan.step_y)
        ring.emplace(plan, plane_count);
    if (!on_threads && (!ring.has_value() || !ring->ready() || !ring->run(rows))) {
        ring.reset();
        decode_rows_on_one_thread(rows, planes);
    }
    if (plan.finish != nullptr) plan.finish();
    give_back_unused_bytes();
}

// The layouts with converters of their own: luminance factors, both colour differences 1 x 1.
struct FastLayout {
    int h, v;
    Converter Kernels::*converter;
    int step_x, step_y;
};
constexpr FastLayout fast_layouts[] = {
    {1, 1, &Kernels::colour_h1v1, 8, 8},
    {2, 1, &Kernels::colour_h2v1, 16, 8},
    {1, 2, &Kernels::colour_h1v2, 8, 16},
    {2, 2, &Kernels::colour_h2v2, 16, 16},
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
                }
        }
        switch (mode) {
            case 2: p.writer = write_rows_colour_half; break;
            case 5: case 6: p.writer = write_rows_colour_scaled; p.finish = finish_colour_scaled; break;
            default: p.writer = write_rows_colour; break;
        }
    }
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
