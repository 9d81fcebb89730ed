#include "output/scaled_writers.h"

#include <cstdint>
#include <cstdio>

#include "output/row_writers.h"
#include "platform/console.h"
#include "run/decoder_state.h"

namespace {

void write_output_row() {
    auto n = static_cast<std::size_t>(state.output_width);
    if (n > 0 && std::fwrite(state.output_row, 3, n, state.q0_file) < n) fail(4, Msg::write_failed);
}

// Reduces one source line across into reduced_line (channels: 3 colour, 1 grey). A partly
// covered last pixel is the mean of what covers it.
template <int channels>
void reduce_line(int line) {
    const int s = state.scale_x;
    int sum[3] = {0, 0, 0};
    int f = 0, p = 0;
    for (int x = 0; x < state.image_width; ++x) {
        int v[3];
        for (int c = 0; c < channels; ++c) v[c] = state.line_start[c][line][x];
        f += s;
        if (f >= 128) {
            int a = s + 128 - f, e = f - 128;
            for (int c = 0; c < channels; ++c) {
                state.reduced_line[channels * p + c] = static_cast<std::uint8_t>((v[c] * a + sum[c]) / 128);
                sum[c] = v[c] * e;
            }
            f -= 128;
            ++p;
        } else {
            for (int c = 0; c < channels; ++c) sum[c] += v[c] * s;
        }
    }
    if (f > 0)
        for (int c = 0; c < channels; ++c) state.reduced_line[channels * p + c] = static_cast<std::uint8_t>(sum[c] / f);
}

inline int& column_sum(int x, int c) {
    ColumnSum& cs = state.column_sums[x];
    return c == 0 ? cs.red : c == 1 ? cs.green : cs.blue;
}

template <int channels>
void store_output(int x, const int* value) {
    std::uint8_t* px = state.output_row + 3 * x;
    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(value[channels == 1 ? 0 : c]);
}

template <int channels>
void write_rows_scaled(int row0) {
    const int s = state.scale_y;
    const int lines = used_lines(row0);
    for (int i = 0; i < lines; ++i) {
        reduce_line<channels>(i);
        state.row_coverage += s;
        if (state.row_coverage >= 128) {
            int a = s + 128 - state.row_coverage, e = state.row_coverage - 128;
            state.row_coverage -= 128;
            for (int x = 0; x < state.output_width; ++x) {
                int value[3];
                for (int c = 0; c < channels; ++c) {
                    int reduced = state.reduced_line[channels * x + c];
                    value[c] = (reduced * a + column_sum(x, c)) / 128;
                    column_sum(x, c) = reduced * e;
                }
                store_output<channels>(x, value);
            }
            write_output_row();
        } else {
            for (int x = 0; x < state.output_width; ++x)
                for (int c = 0; c < channels; ++c) column_sum(x, c) += state.reduced_line[channels * x + c] * s;
        }
    }
}

template <int channels>
void finish_scaled() {
    if (state.row_coverage <= 0) return;
    for (int x = 0; x < state.output_width; ++x) {
        int value[3];
        for (int c = 0; c < channels; ++c) value[c] = column_sum(x, c) / state.row_coverage;
        store_output<channels>(x, value);
    }
    write_output_row();
}

}  // namespace

void write_rows_colour_scaled(int row0) { write_rows_scaled<3>(row0); }
void write_rows_grey_scaled(int row0) { write_rows_scaled<1>(row0); }
void finish_colour_scaled() { finish_scaled<3>(); }
void finish_grey_scaled() { finish_scaled<1>(); }
