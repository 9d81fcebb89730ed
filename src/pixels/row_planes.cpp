/*
 * Lays out sample planes for rows of MCUs in one aligned block, and turns a single MCU into
 * interleaved pixels by way of small planes on the stack.
 */
#include "pixels/row_planes.h"

#include <cstdlib>

// One allocation serves all n sets, but only sets[0] owns it, so it must outlive the others' use
// of their line pointers; n must be at least 1.
bool allocate_plane_sets(DecoderState& state, Planes* sets, std::size_t n, int count) {
    const int mcu_width = 8 * state.mcu_blocks_h;
    // Rounds up to whole MCUs: with 16-pixel MCUs, a width of 100 gives 112. It is set even if the
    // allocation then fails.
    state.line_length = mcu_width * ((state.image_width + mcu_width - 1) / mcu_width);
    const int lines = 8 * state.mcu_blocks_v;
    // Sixteen bytes to spare: the 640-mode writers read whole vectors at a line's end.
    const std::size_t plane_bytes = (static_cast<std::size_t>(lines) * state.line_length + 16 + 63) & ~std::size_t{63};
    auto* memory = static_cast<std::uint8_t*>(std::calloc(n * static_cast<std::size_t>(count) * plane_bytes + 64, 1));
    if (memory == nullptr) return false;
    sets[0].memory.reset(memory);
    // The 64 extra bytes leave room for this shift of up to 63; plane sizes are multiples of 64,
    // so each plane starts aligned.
    auto* base = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(memory) + 63) & ~std::uintptr_t{63});
    for (std::size_t j = 0; j < n; ++j)
        for (int k = 0; k < count; ++k, base += plane_bytes)
            for (int i = 0; i < lines; ++i) sets[j].lines.line_start[k][i] = base + static_cast<std::size_t>(i) * state.line_length;
    return true;
}

bool allocate_planes(DecoderState& state, Planes& p, int count) { return allocate_plane_sets(state, &p, 1, count); }

void convert_through_planes(const DecoderState& state, Converter convert, InterleaveKernel interleave, bool grey, const CoefficientBuffer& mcu,
                            std::uint8_t* pixels, std::size_t line_bytes, int columns, int lines) {
    constexpr int stride = 48;  // an MCU's 32 columns at most, and room for a converter's last vector
    alignas(32) std::uint8_t memory[3][32][stride];
    PlaneLines planes{};
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < lines; ++i) planes.line_start[p][i] = memory[p][i];
    convert(state, mcu, planes, 0);
    // For grey, plane 0 stands in for all three inputs, so planes 1 and 2 are not passed on.
    for (int i = 0; i < lines; ++i)
        interleave(memory[0][i], memory[grey ? 0 : 1][i], memory[grey ? 0 : 2][i], pixels + static_cast<std::size_t>(i) * line_bytes,
                   columns);
}
