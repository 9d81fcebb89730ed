// What the scan drivers share: the plane sets of a row of MCUs, and decoding a row into them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/console.h"

#include "pixels/scan_plan.h"

struct DecoderState;

// The planes of one row of MCUs; released when the scan ends, however it ends. Zeroed by
// calloc, which leaves fresh pages untouched, so a plane that a mode never writes costs no
// resident memory.
struct FreePlane {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
struct Planes {
    std::unique_ptr<std::uint8_t[], FreePlane> memory;  // of this set, or of every set of a ring
    PlaneLines lines{};
};

// Allocates `count` planes for the scan's geometry and sets line_length; false when memory
// runs out.
bool allocate_planes(DecoderState& state, Planes& p, int count);
// The same for `n` sets in one allocation, owned by the first: large enough to come as fresh
// pages, so that no set is touched before a row is decoded into it.
bool allocate_plane_sets(DecoderState& state, Planes* sets, std::size_t n, int count);

// One MCU converted into planes of its own, then `columns` of each of its `lines` lines
// interleaved into triplets at `pixels`, lines `line_bytes` apart (the first plane alone in all
// three where `grey`): for an MCU cut by the picture's right edge.
void convert_through_planes(const DecoderState& state, Converter convert, InterleaveKernel interleave, bool grey, const CoefficientBuffer& mcu,
                            std::uint8_t* pixels, std::size_t line_bytes, int columns, int lines);

// One MCU at column x0 of a row of triplets `width` pixels wide, with the plan's pixel converter.
inline void convert_mcu_to_pixels(const DecoderState& state, const ScanPlan& plan, const CoefficientBuffer& mcu, std::uint8_t* pixels,
                                  int x0, int width) {
    const auto line_bytes = 3 * static_cast<std::size_t>(width);
    std::uint8_t* at = pixels + 3 * static_cast<std::size_t>(x0);
    if (x0 + plan.step_x <= width)
        plan.pixel_converter(state, mcu, at, line_bytes);
    else  // the converter would write past the line into the next one
        convert_through_planes(state, plan.converter, plan.kernels->interleave, plan.grey_pixels, mcu, at, line_bytes, width - x0,
                               plan.step_y);
}

// What decoding a row of MCUs needs besides its planes: the coefficient buffers.
struct RowDecoder {
    DecoderState& state;
    const ScanPlan& plan;
    CoefficientBuffer& mcu;     // the record's: it holds what one MCU at a time leaves there
    CoefficientBuffer& second;  // the second MCU of a pair

    void decode_row(const PlaneLines& out) {
        for_each_mcu([&](const CoefficientBuffer& m, int x0) { plan.converter(state, m, out, x0); });
    }

    // The same row straight into triplets with the plan's pixel converter: `pixels` holds the
    // row's step_y lines of the picture's width, one after another.
    void decode_row_to_pixels(std::uint8_t* pixels) {
        const int width = state.image_width;
        for_each_mcu([&](const CoefficientBuffer& m, int x0) { convert_mcu_to_pixels(state, plan, m, pixels, x0, width); });
    }

    // Decodes the row's MCUs in turn, two at once where the plan pairs them, and hands each with
    // its picture column to `convert`.
    template <class Convert>
    void for_each_mcu(Convert convert) {
        for (int x0 = 0; x0 < state.image_width; x0 += plan.step_x) {
            if (plan.pair_decoder != nullptr && x0 + plan.step_x < state.image_width) {
                plan.pair_decoder(plan.tables, mcu, second);
                convert(mcu, x0);
                x0 += plan.step_x;
                convert(second, x0);
            } else {
                plan.decoder(plan.tables, mcu);
                convert(mcu, x0);
            }
        }
    }
};

// Decodes a row whose printing waits for its turn: what `run` prints meanwhile is held in
// `console`, and a fault's status is returned (0 for none) instead of ending the run here. Memory
// running out is such a fault, its message printed when the row's turn comes.
template <class Decode>
int hold_console_of(Console& run, HeldConsole& console, Decode decode) {
    console.clear();
    try {
        ConsoleHeldIn held(run, console.text);
        decode();
    } catch (const ExitRequest& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        console.out_of_memory = true;
        return message_status(Msg::out_of_memory);
    }
    return 0;
}
inline int decode_row_holding_console(RowDecoder& rows, const PlaneLines& out, HeldConsole& console) {
    return hold_console_of(*rows.state.console, console, [&] { rows.decode_row(out); });
}
