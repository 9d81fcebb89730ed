#include "pixels/grey_dc_convert.h"

#include "pixels/colour_convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "run/decoder_state.h"

void convert_grey_direct(int x0) {
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < 8 * state.mcu_vmax; ++i) {
        std::uint8_t* out = state.line_start[0][i] + x0;
        for (int j = 0; j < state.mcu_hmax; ++j) {
            const std::int16_t* src = &blk[0][j][i / 8][8 * (i % 8)];
            for (int c = 0; c < 8; ++c) out[8 * j + c] = to_sample(src[c]);
        }
    }
}

#if defined(__SSE2__)
void convert_grey_direct_sse2(int x0) {
    const auto& blk = state.coefficients.block;
    const __m128i eight = _mm_set1_epi16(8), fifteen = _mm_set1_epi16(15), shift = _mm_set1_epi16(128);
    for (int i = 0; i < 8 * state.mcu_vmax; ++i) {
        std::uint8_t* out = state.line_start[0][i] + x0;
        for (int j = 0; j < state.mcu_hmax; ++j) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blk[0][j][i / 8][8 * (i % 8)]));
            // (v + 8) / 16 truncated toward zero: negative sums get 15 added before the shift.
            // The sum is formed in 16 bits; past 32,759 it would wrap, so those lanes saturate,
            // which gives 255 all the same.
            __m128i x = _mm_adds_epi16(v, eight);
            x = _mm_srai_epi16(_mm_add_epi16(x, _mm_and_si128(_mm_srai_epi16(x, 15), fifteen)), 4);
            __m128i levels = _mm_packus_epi16(_mm_add_epi16(x, shift), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * j), levels);
        }
    }
}
#endif

void convert_grey_upsampled(int x0) {
    const int hmax = state.mcu_hmax, vmax = state.mcu_vmax;
    const int h = state.pixel_h[0], v = state.pixel_v[0];
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < 8 * vmax; ++i) {
        int r = i * v / vmax;
        int d = 0, c = 8, b = -1;
        std::uint8_t sample = 0;
        std::uint8_t* out = state.line_start[0][i] + x0;
        for (int x = 0; x < 8 * hmax; ++x) {
            d -= h;
            if (d <= 0) {
                d = hmax;
                if (++c >= 8) {
                    c = 0;
                    ++b;
                }
                sample = to_sample(blk[0][b][r / 8][8 * (r % 8) + c]);
            }
            out[x] = sample;
        }
    }
}

void convert_dc_colour(int x0) {
    const int hmax = state.mcu_hmax, vmax = state.mcu_vmax;
    const auto& blk = state.coefficients.block;
    // Which block of each component serves each block position: divisions once per MCU.
    int bh[3][4], bv[3][4];
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < hmax; ++j) bh[k][j] = j * state.pixel_h[k] / hmax;
        for (int i = 0; i < vmax; ++i) bv[k][i] = i * state.pixel_v[k] / vmax;
    }
    for (int i = 0; i < vmax; ++i) {
        for (int j = 0; j < hmax; ++j) {
            int dc[3];
            for (int k = 0; k < 3; ++k) dc[k] = blk[k][bh[k][j]][bv[k][i]][0];
            int x = x0 / 8 + j;
            ycc_to_rgb(dc[0], dc[1], dc[2], state.line_start[0][i][x], state.line_start[1][i][x],
                       state.line_start[2][i][x]);
        }
    }
}

void convert_dc_grey(int x0) {
    const int hmax = state.mcu_hmax, vmax = state.mcu_vmax;
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < vmax; ++i)
        for (int j = 0; j < hmax; ++j)
            state.line_start[0][i][x0 / 8 + j] =
                to_sample(blk[0][j * state.pixel_h[0] / hmax][i * state.pixel_v[0] / vmax][0]);
}
