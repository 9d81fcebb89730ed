/*
 * Writes one MCU as grey samples at full size, or as one pixel per 8 x 8 block, grey or colour,
 * taken from entry 0 of the block. The full-size forms fill eight lines per block row; the
 * one-pixel forms fill one, and so divide x0 by 8. Grey output goes to plane 0 alone.
 */
#include "pixels/grey_dc_convert.h"

#include "pixels/colour_convert.h"

// The component's own factors are not consulted: slot 0 must hold mcu_blocks_h x mcu_blocks_v
// blocks, or convert_grey_upsampled is the one to use.
void convert_grey_direct(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8 * state.mcu_blocks_v; ++i) {
        std::uint8_t* line = out.line_start[0][i] + x0;
        for (int j = 0; j < state.mcu_blocks_h; ++j) {
            const std::int16_t* src = &blk[0][j][i / 8][8 * (i % 8)];
            for (int c = 0; c < 8; ++c) line[8 * j + c] = to_sample(src[c]);
        }
    }
}


void convert_grey_upsampled(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const int hmax = state.mcu_blocks_h, vmax = state.mcu_blocks_v;
    const int h = state.component_h[0], v = state.component_v[0];
    const auto& blk = mcu.block;
    for (int i = 0; i < 8 * vmax; ++i) {
        int r = i * v / vmax;
        // Set so that the first pixel wraps c to 0 and moves b from -1 to block 0.
        int d = 0, c = 8, b = -1;
        std::uint8_t sample = 0;
        std::uint8_t* line = out.line_start[0][i] + x0;
        for (int x = 0; x < 8 * hmax; ++x) {
            d -= h;
            if (d <= 0) {
                d = hmax;
                if (++c >= 8) {
                    c = 0;
                    ++b;
                }
                // Converted once per source sample, then reused for the pixels that repeat it.
                sample = to_sample(blk[0][b][r / 8][8 * (r % 8) + c]);
            }
            line[x] = sample;
        }
    }
}

void convert_dc_colour(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const int hmax = state.mcu_blocks_h, vmax = state.mcu_blocks_v;
    const auto& blk = mcu.block;
    // x0 counts full-size pixels, so an MCU starting at 48 lands at column 6 here.
    const int x = x0 / 8;
    // The usual layouts: luminance fills the MCU, each difference is one block.
    if (state.component_h[0] == hmax && state.component_v[0] == vmax && state.component_h[1] == 1 &&
        state.component_v[1] == 1 && state.component_h[2] == 1 && state.component_v[2] == 1) {
        // One pair of differences serves the whole MCU, up to hmax x vmax pixels.
        const int cb = blk[1][0][0][0], cr = blk[2][0][0][0];
        for (int i = 0; i < vmax; ++i)
            for (int j = 0; j < hmax; ++j)
                ycc_to_rgb(blk[0][j][i][0], cb, cr, out.line_start[0][i][x + j], out.line_start[1][i][x + j],
                           out.line_start[2][i][x + j]);
        return;
    }
    // Which block of each component serves each block position: divisions once per MCU.
    int bh[3][4], bv[3][4];
    // The tables have room for four block positions each way, the largest JPEG sampling factor.
    // With hmax 4 and component_h 2, positions 0 to 3 map to blocks 0, 0, 1, 1.
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < hmax; ++j) bh[k][j] = j * state.component_h[k] / hmax;
        for (int i = 0; i < vmax; ++i) bv[k][i] = i * state.component_v[k] / vmax;
    }
    for (int i = 0; i < vmax; ++i) {
        for (int j = 0; j < hmax; ++j) {
            int dc[3];
            for (int k = 0; k < 3; ++k) dc[k] = blk[k][bh[k][j]][bv[k][i]][0];
            ycc_to_rgb(dc[0], dc[1], dc[2], out.line_start[0][i][x + j], out.line_start[1][i][x + j],
                       out.line_start[2][i][x + j]);
        }
    }
}

void convert_dc_grey(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const int hmax = state.mcu_blocks_h, vmax = state.mcu_blocks_v;
    const auto& blk = mcu.block;
    const int h = state.component_h[0], v = state.component_v[0];
    // The test only spares the divisions: with equal factors, j * h / hmax is j anyway.
    for (int i = 0; i < vmax; ++i)
        for (int j = 0; j < hmax; ++j)
            out.line_start[0][i][x0 / 8 + j] =
                to_sample(h == hmax && v == vmax ? blk[0][j][i][0] : blk[0][j * h / hmax][i * v / vmax][0]);
}
