#include "output/row_writers.h"

#include <cstdint>
#include <cstdio>

#include "platform/console.h"
#include "run/decoder_state.h"

void write_staged_pixels(std::size_t n) {
    if (n == 0) return;
    if (std::fwrite(state.staging_buffer, 3, n, state.q0_file) < n) fail(4, Msg::write_failed);
}

int used_lines(int row0) {
    int lines = 8 * state.mcu_vmax;
    return row0 + lines > state.image_height ? state.image_height - row0 : lines;
}

namespace {

// Full size; grey repeats the first plane in all three bytes.
template <bool grey>
void write_rows_full(int row0) {
    const int lines = used_lines(row0);
    for (int i = 0; i < lines; ++i) {
        const std::uint8_t* r = state.line_start[0][i];
        const std::uint8_t* g = grey ? r : state.line_start[1][i];
        const std::uint8_t* b = grey ? r : state.line_start[2][i];
        for (int x = 0; x < state.image_width;) {
            int n = state.image_width - x < staging_pixels ? state.image_width - x : staging_pixels;
            std::uint8_t* out = state.staging_buffer;
            for (int k = 0; k < n; ++k, ++x) {
                out[3 * k] = r[x];
                out[3 * k + 1] = g[x];
                out[3 * k + 2] = b[x];
            }
            write_staged_pixels(n);
        }
    }
}

inline std::uint8_t mean4(const std::uint8_t* a, const std::uint8_t* b, int x) {
    return static_cast<std::uint8_t>((a[x] + a[x + 1] + b[x] + b[x + 1]) / 4);
}

// Half size: each 2 x 2 square becomes one pixel, an odd last line or column is dropped.
template <bool grey>
void write_rows_half(int row0) {
    const int lines = used_lines(row0);
    const int pixels = state.image_width / 2;
    for (int i = 0; i + 1 < lines; i += 2) {
        const int planes = grey ? 1 : 3;
        const std::uint8_t* top[3];
        const std::uint8_t* bottom[3];
        for (int p = 0; p < planes; ++p) {
            top[p] = state.line_start[p][i];
            bottom[p] = state.line_start[p][i + 1];
        }
        for (int k = 0; k < pixels;) {
            int n = pixels - k < staging_pixels / 2 ? pixels - k : staging_pixels / 2;
            std::uint8_t* out = state.staging_buffer;
            for (int j = 0; j < n; ++j, ++k) {
                if (grey) {
                    out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = mean4(top[0], bottom[0], 2 * k);
                } else {
                    for (int p = 0; p < 3; ++p) out[3 * j + p] = mean4(top[p], bottom[p], 2 * k);
                }
            }
            write_staged_pixels(n);
        }
    }
}

}  // namespace

void write_rows_colour(int row0) { write_rows_full<false>(row0); }
void write_rows_grey(int row0) { write_rows_full<true>(row0); }
void write_rows_colour_half(int row0) { write_rows_half<false>(row0); }
void write_rows_grey_half(int row0) { write_rows_half<true>(row0); }
