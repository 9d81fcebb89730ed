/*
 * Turns the sample blocks of one MCU into red, green and blue lines, written from column x0 of
 * each plane. The fixed layouts share one template whose sampling factors are compile-time
 * constants, while the general path reads them from the state and steps across a line with
 * counters instead of dividing per pixel. Both pass each pixel through ycc_to_rgb and keep nothing
 * between calls.
 */
#include "pixels/colour_convert.h"


namespace {

inline void store(const PlaneLines& out, int line, int x, int y, int cb, int cr) {
    ycc_to_rgb(y, cb, cr, out.line_start[0][line][x], out.line_start[1][line][x],
               out.line_start[2][line][x]);
}

// The fast paths share one shape: hy x vy luminance blocks, one block of each difference.
template <int hy, int vy>
inline void convert_colour_fixed(const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8 * vy; ++i) {
        const std::int16_t* cb = &blk[1][0][0][8 * (i / vy)];
        const std::int16_t* cr = &blk[2][0][0][8 * (i / vy)];
        std::uint8_t* r = out.line_start[0][i] + x0;
        std::uint8_t* g = out.line_start[1][i] + x0;
        std::uint8_t* b = out.line_start[2][i] + x0;
        for (int x = 0; x < 8 * hy; ++x) {
            int y = blk[0][x / 8][i / 8][8 * (i % 8) + (x % 8)];
            ycc_to_rgb(y, cb[x / hy], cr[x / hy], r[x], g[x], b[x]);
        }
    }
}

}  // namespace

void convert_colour_upsampled(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const int hmax = state.mcu_blocks_h, vmax = state.mcu_blocks_v;
    const auto& blk = mcu.block;
    for (int i = 0; i < 8 * vmax; ++i) {
        int block_row[3], row[3], countdown[3], column[3], block_column[3], sample[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            int rk = i * state.component_v[k] / vmax;
            block_row[k] = rk / 8;
            row[k] = rk % 8;
            // These start values make the first pixel load column 0 of block 0: the countdown runs
            // out at once, the column wraps and the block index goes from -1 to 0.
            countdown[k] = 0;
            column[k] = 8;
            block_column[k] = -1;
        }
        for (int x = 0; x < 8 * hmax; ++x) {
            for (int k = 0; k < 3; ++k) {
                // With component_h 1 and hmax 2 a sample is loaded at x 0, 2, 4 and held for the
                // pixel between.
                countdown[k] -= state.component_h[k];
                if (countdown[k] <= 0) {
                    countdown[k] = hmax;
                    if (++column[k] >= 8) {
                        column[k] = 0;
                        ++block_column[k];
                    }
                    sample[k] = blk[k][block_column[k]][block_row[k]][8 * row[k] + column[k]];
                }
            }
            store(out, i, x0 + x, sample[0], sample[1], sample[2]);
        }
    }
}

// The state is ignored here, so the MCU must really have the layout named by the template
// arguments.
void convert_colour_h1v1(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) { convert_colour_fixed<1, 1>(mcu, out, x0); }
void convert_colour_h2v1(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) { convert_colour_fixed<2, 1>(mcu, out, x0); }
void convert_colour_h1v2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) { convert_colour_fixed<1, 2>(mcu, out, x0); }
void convert_colour_h2v2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) { convert_colour_fixed<2, 2>(mcu, out, x0); }
